// A stand-in for a loaded machine: preloaded into a test process, it makes threads sleep after
// each return from a condition-variable wait, so that a test trusting a woken thread to run soon
// fails every time instead of once in a while.
//
// SLOW_WAKES=<side>:<milliseconds> chooses which threads and how long (default "others:100"):
//   others  every thread but the process's first (the library's and the tests' helpers)
//   first   only the process's first thread (the test's own)
//
//   gcc -shared -fPIC -O2 -o /tmp/slow_wakes.so tests/support/slow_wakes.c -ldl
//   export LD_PRELOAD="$(gcc -print-file-name=libasan.so) /tmp/slow_wakes.so"
//   SLOW_WAKES=others:20 build/address-undefined/voduzazi/realtime/realtime_tests
//   SLOW_WAKES=first:20 build/address-undefined/voduzazi/realtime/realtime_tests
//
// (The sanitizer's runtime goes first, as it must; its interceptors then call these.) A setting
// it cannot read stops the process at its start, so that a typo never passes for a quiet run.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

static int slowFirst = 0;
static struct timespec slowFor = {0, 100 * 1000 * 1000};

__attribute__((constructor)) static void readSetting(void) {
  const char* setting = getenv("SLOW_WAKES");
  if (!setting || !*setting) return;
  const char* colon = strchr(setting, ':');
  char* end = NULL;
  const long milliseconds = colon ? strtol(colon + 1, &end, 10) : -1;
  const size_t sideLength = colon ? (size_t)(colon - setting) : 0;
  const int first = sideLength == 5 && strncmp(setting, "first", 5) == 0;
  const int others = sideLength == 6 && strncmp(setting, "others", 6) == 0;
  if ((!first && !others) || milliseconds < 0 || milliseconds > 10000 || !end || end == colon + 1 ||
      *end) {
    fprintf(stderr, "slow_wakes: SLOW_WAKES must be others:<ms> or first:<ms>, not \"%s\"\n",
            setting);
    _exit(2);
  }
  slowFirst = first;
  slowFor.tv_sec = milliseconds / 1000;
  slowFor.tv_nsec = (milliseconds % 1000) * 1000 * 1000;
}

static void slowDown(void) {
  const int onFirst = syscall(SYS_gettid) == getpid();
  if (onFirst != slowFirst) return;
  nanosleep(&slowFor, NULL);
}

typedef int (*Wait)(pthread_cond_t*, pthread_mutex_t*);
typedef int (*TimedWait)(pthread_cond_t*, pthread_mutex_t*, const struct timespec*);
typedef int (*ClockWait)(pthread_cond_t*, pthread_mutex_t*, clockid_t, const struct timespec*);

int pthread_cond_wait(pthread_cond_t* cond, pthread_mutex_t* mutex) {
  static Wait next;
  if (!next) next = (Wait)dlvsym(RTLD_NEXT, "pthread_cond_wait", "GLIBC_2.3.2");
  const int result = next(cond, mutex);
  slowDown();
  return result;
}

int pthread_cond_timedwait(pthread_cond_t* cond, pthread_mutex_t* mutex,
                           const struct timespec* deadline) {
  static TimedWait next;
  if (!next) next = (TimedWait)dlvsym(RTLD_NEXT, "pthread_cond_timedwait", "GLIBC_2.3.2");
  const int result = next(cond, mutex, deadline);
  slowDown();
  return result;
}

int pthread_cond_clockwait(pthread_cond_t* cond, pthread_mutex_t* mutex, clockid_t clock,
                           const struct timespec* deadline) {
  static ClockWait next;
  if (!next) next = (ClockWait)dlsym(RTLD_NEXT, "pthread_cond_clockwait");
  const int result = next(cond, mutex, clock, deadline);
  slowDown();
  return result;
}
