// The storage client against the in-process stand-in backend, over loopback and through the
// facade's authorised fetch: buckets, uploads (from memory and streamed from disk), listing,
// downloads, signed and public URLs, move, copy and removal.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>

#include "local_backend/server.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/unique_name.hpp"
#include "voduzazi/client/voduzazi_client.hpp"
#include "voduzazi/helpers/http_error.hpp"
#include "voduzazi/storage/storage_error.hpp"

namespace voduzazi::testing {
namespace {

using storage::StorageError;
using storage::StorageFileApi;

// SHA-256 over the pieces as they come, so a large object is never hashed from one copy.
class Sha256 {
 public:
  // Creates and owns a SHA-256 digest context; bytes go in through add in order, and finish yields
  // the digest once at the end.
  Sha256() : context_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(context_, EVP_sha256(), nullptr); }
  ~Sha256() { EVP_MD_CTX_free(context_); }
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  // Pieces are hashed as one run of bytes, so adding "ab" then "c" gives the same digest as adding
  // "abc".
  void add(std::string_view bytes) { EVP_DigestUpdate(context_, bytes.data(), bytes.size()); }
  // Returns the raw digest bytes, 32 of them for SHA-256, not hex, so two digests are compared as
  // binary strings.
  std::string finish() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context_, digest, &length);
    return std::string(reinterpret_cast<const char*>(digest), length);
  }

 private:
  // Owned by this object and freed in the destructor; copying is deleted so that it is freed
  // exactly once.
  EVP_MD_CTX* context_;
};

// A file of pseudo-random bytes that removes itself; its digest is taken while writing.
class RandomFile {
 public:
  // Writes `size` bytes in pieces of at most 1 MiB and hashes each piece as it is written, so the
  // file never has to be read back. The fixed seed gives the same bytes on every run.
  explicit RandomFile(std::size_t size) {
    std::mt19937_64 random{42};
    std::ofstream out(path_, std::ios::binary);
    std::string chunk(1 << 20, '\0');
    Sha256 digest;
    for (std::size_t written = 0; written < size; written += chunk.size()) {
      // Shrinks only the last piece. For 1.5 MiB, the first piece is 1 MiB and the second is cut
      // to 0.5 MiB, after which `written` equals `size` and the loop ends.
      chunk.resize(std::min(chunk.size(), size - written));
      for (char& c : chunk) c = static_cast<char>(random());
      out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
      digest.add(chunk);
    }
    digest_ = digest.finish();
  }
  ~RandomFile() { std::filesystem::remove(path_); }
  RandomFile(const RandomFile&) = delete;
  RandomFile& operator=(const RandomFile&) = delete;

  // A file URL, so that the upload is streamed from disk instead of being handed over as bytes in
  // memory.
  boost::urls::url url() const { return boost::urls::url("file://" + path_.string()); }
  const std::string& digest() const { return digest_; }

 private:
  // The process id in the name keeps files from different test processes apart in the shared
  // temporary directory.
  std::filesystem::path path_ =
      std::filesystem::temp_directory_path() /
      (uniqueName("storage-e2e") + "-" + std::to_string(::getpid()) + ".bin");
  std::string digest_;
};

class StorageEndToEndTest : public ::testing::Test {
 protected:
  // The sign-up must give a session, because the storage calls in every test go out under that
  // user's token.
  StorageEndToEndTest() {
    VoduzaziClientOptions options;
    options.auth.storage = std::make_shared<auth::InMemoryAuthLocalStorage>();
    client = std::make_unique<VoduzaziClient>(server.url(), server.anonKey(), options);
    const std::string email = uniqueName("storage") + "@example.com";
    EXPECT_TRUE(client->auth().signUp(email, "a long password").session());
  }

  storage::VoduzaziStorageClient& storage() { return client->storage(); }

  // A new bucket owned by the signed-in user.
  StorageFileApi newBucket(bool isPublic = false) {
    // Creates the bucket under a fresh name and returns the file API for that bucket.
    const std::string id = uniqueName("bucket");
    storage().createBucket(id, {.isPublic = isPublic});
    return storage().from(id);
  }

  // A plain GET without the facade's headers or token.
  static FetchResult fetchWithoutToken(const boost::urls::url& url) {
    // Goes through the shared session, not the facade, so the request carries neither its key
    // header nor the user's token.
    URLRequest request;
    request.url = url;
    return URLSession::shared().data(request);
  }

  // Gives 0 when there is no HTTP response, so a test that checks `status / 100 == 4` fails
  // instead of passing by accident.
  static int status(const FetchResult& result) {
    const auto http = std::dynamic_pointer_cast<const HTTPURLResponse>(result.response);
    return http ? http->statusCode() : 0;
  }

  // Declared before `client`, so the server is built first and destroyed only after the client is
  // gone.
  local_backend::Server server;
  std::unique_ptr<VoduzaziClient> client;
};

TEST_F(StorageEndToEndTest, BucketsAreCreatedReadUpdatedEmptiedAndDeleted) {
  const std::string id = uniqueName("bucket");
  // The size limit is passed as a string of bytes: 1048576 is 1 MiB.
  storage().createBucket(id, {.isPublic = false, .fileSizeLimit = "1048576"});
  const storage::Bucket bucket = storage().getBucket(id);
  EXPECT_EQ(bucket.id, id);
  EXPECT_EQ(bucket.name, id);
  EXPECT_FALSE(bucket.isPublic);
  const auto all = storage().listBuckets();
  EXPECT_TRUE(std::any_of(all.begin(), all.end(), [&](const auto& b) { return b.id == id; }));

  storage().updateBucket(id, {.isPublic = true});
  EXPECT_TRUE(storage().getBucket(id).isPublic);
  storage().from(id).upload("a.txt", "x");
  storage().emptyBucket(id);
  EXPECT_TRUE(storage().from(id).list().empty());
  storage().deleteBucket(id);
  EXPECT_THROW(storage().getBucket(id), StorageError);
}

TEST_F(StorageEndToEndTest, ObjectsGoUpAreListedComeBackMoveCopyAndGo) {
  StorageFileApi files = newBucket();
  // The answer echoes the path as given, while `fullPath` has the leading and doubled slashes
  // folded. "docs/a.txt" therefore names the same object, which is why the next upload is refused.
  const storage::FileUploadResponse uploaded = files.upload("/docs//a.txt", "hello");
  EXPECT_EQ(uploaded.path, "/docs//a.txt");
  EXPECT_EQ(uploaded.fullPath, files.bucketId() + "/docs/a.txt");
  EXPECT_FALSE(uploaded.id.empty());
  EXPECT_THROW(files.upload("docs/a.txt", "again"), StorageError);  // no upsert
  files.update("docs/a.txt", "hello again");

  const auto listed = files.list("docs");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].name, "a.txt");
  EXPECT_EQ(files.download("docs/a.txt"), "hello again");
  EXPECT_EQ(files.info("docs/a.txt").name, "docs/a.txt");
  EXPECT_TRUE(files.exists("docs/a.txt"));
  EXPECT_FALSE(files.exists("docs/missing.txt"));

  files.move("docs/a.txt", "docs/b.txt");
  EXPECT_FALSE(files.exists("docs/a.txt"));
  // The copy returns its new location as bucket id, slash, path.
  EXPECT_EQ(files.copy("docs/b.txt", "c.txt"), files.bucketId() + "/c.txt");
  EXPECT_EQ(files.download("c.txt"), "hello again");

  const auto removed = files.remove({"docs/b.txt", "c.txt"});
  EXPECT_EQ(removed.size(), 2u);
  EXPECT_FALSE(files.exists("c.txt"));
  EXPECT_TRUE(files.list().empty());
}

TEST_F(StorageEndToEndTest, SignedURLsWorkWithoutATokenUntilTheyExpire) {
  StorageFileApi files = newBucket();
  files.upload("secret.txt", "for your eyes");
  // The bucket is private, so its public URL is refused. Dividing by 100 accepts any 4xx code: 403
  // / 100 is 4.
  EXPECT_EQ(status(fetchWithoutToken(files.getPublicURL("secret.txt"))) / 100, 4);

  const boost::urls::url url = files.createSignedURL("secret.txt", 600);
  const FetchResult fetched = fetchWithoutToken(url);
  EXPECT_EQ(status(fetched), 200);
  EXPECT_EQ(fetched.data, "for your eyes");
  const auto many = files.createSignedURLs({"secret.txt"}, 600, true);
  ASSERT_EQ(many.size(), 1u);
  EXPECT_EQ(fetchWithoutToken(many[0]).data, "for your eyes");

  // Signed for one path, refused for another.
  boost::urls::url other = url;
  // Appending "x" asks for "secret.txtx" with the signature made for "secret.txt".
  other.set_encoded_path(std::string(url.encoded_path()) + "x");
  EXPECT_EQ(status(fetchWithoutToken(other)) / 100, 4);

  // With one second to live, the URL is fetched again and again until it is refused and the body
  // names the expiry.
  const boost::urls::url shortLived = files.createSignedURL("secret.txt", 1);
  EXPECT_TRUE(eventually([&] {
    const FetchResult refused = fetchWithoutToken(shortLived);
    return status(refused) / 100 == 4 && refused.data.find("expired") != std::string::npos;
  })) << "an expired URL was still served";
}

TEST_F(StorageEndToEndTest, SignedUploadURLsTakeOneUploadWithoutASession) {
  StorageFileApi files = newBucket();
  const storage::SignedUploadURL signedURL = files.createSignedUploadURL("drop/in.txt");
  EXPECT_FALSE(signedURL.token.empty());
  // A client without a session: the token alone allows the upload.
  VoduzaziClientOptions options;
  options.auth.storage = std::make_shared<auth::InMemoryAuthLocalStorage>();
  // Never signs in, so the signed upload token is the only thing that allows the upload.
  const VoduzaziClient anonymous(server.url(), server.anonKey(), options);
  const auto uploaded = anonymous.storage()
                            .from(files.bucketId())
                            .uploadToSignedURL("drop/in.txt", signedURL.token, Data("dropped"));
  EXPECT_EQ(uploaded.fullPath, files.bucketId() + "/drop/in.txt");
  EXPECT_EQ(files.download("drop/in.txt"), "dropped");
}

TEST_F(StorageEndToEndTest, PublicBucketsServeObjectsByTheirPublicURL) {
  StorageFileApi files = newBucket(true);
  files.upload("hello world.json", R"({"a":1})");
  const FetchResult fetched = fetchWithoutToken(files.getPublicURL("hello world.json"));
  EXPECT_EQ(status(fetched), 200);
  EXPECT_EQ(fetched.data, R"({"a":1})");
}

TEST_F(StorageEndToEndTest, RefusalsReachTheCallerAndLeaveNothingBehind) {
  const std::string id = uniqueName("bucket");
  // Allows at most 10 bytes and only image/png. "12345" is 5 bytes and passes, while 11 bytes is
  // one over the limit.
  storage().createBucket(id, {.isPublic = false,
                              .fileSizeLimit = "10",
                              .allowedMimeTypes = std::vector<std::string>{"image/png"}});
  StorageFileApi files = storage().from(id);
  EXPECT_EQ(files.upload("ok.png", "12345").fullPath, id + "/ok.png");
  EXPECT_THROW(files.upload("big.png", Data(11, 'x')), StorageError);
  EXPECT_THROW(files.upload("a.txt", "12345"), StorageError);
  EXPECT_FALSE(files.exists("big.png"));

  // Dot segments go out unresolved and are refused, never served from elsewhere.
  EXPECT_THROW(files.download("../" + id + "/ok.png"), StorageError);
  EXPECT_FALSE(files.exists("../" + id + "/ok.png"));
  EXPECT_FALSE(files.exists("folder/"));
  EXPECT_TRUE(files.exists("ok.png"));

  // A body cut short mid-transfer stores nothing.
  storage::MultipartFormData form;
  // The part declares 1 << 20 bytes (1 MiB) but its source holds only 4096. The streamed body
  // therefore ends short, and the encoder throws MultipartFormDataError.
  form.append(std::make_shared<MemoryBodySource>(Data(4096, 'p')), 1 << 20,
              storage::partHeaders("", std::string("cut.png"), std::string("image/png")));
  // Built by hand against the object endpoint so that the short body can be sent through the file
  // API's execute.
  helpers::HTTPRequest request(
      boost::urls::url(std::string(client->storageURL().buffer()) + "/object/" + id + "/cut.png"),
      HTTPMethod::post, {}, {{HTTPField::Name::contentType, form.contentType()}});
  request.bodyStream = form.encodeStreamed();
  EXPECT_THROW(files.execute(request), storage::MultipartFormDataError);
  EXPECT_FALSE(files.exists("cut.png"));
}

TEST_F(StorageEndToEndTest, AFiftyMegabyteFileGoesUpFromDiskAndComesBackByteForByte) {
  // 50 MiB is 52,428,800 bytes, which RandomFile writes as 50 full pieces of 1 MiB.
  constexpr std::size_t size = 50 * 1024 * 1024;
  const RandomFile file(size);
  StorageFileApi files = newBucket();
  const auto uploaded = files.upload("big/blob.bin", file.url());
  EXPECT_EQ(uploaded.fullPath, files.bucketId() + "/big/blob.bin");
  const Data back = files.download("big/blob.bin");
  ASSERT_EQ(back.size(), size);
  // Hashes the downloaded bytes the same way as the written file, so the two raw digests can be
  // compared directly.
  Sha256 digest;
  digest.add(back);
  EXPECT_TRUE(digest.finish() == file.digest());
}

}  // namespace
}  // namespace voduzazi::testing
