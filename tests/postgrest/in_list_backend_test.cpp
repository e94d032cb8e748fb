// `in` against the in-process stand-in backend: texts holding the list's own characters, a
// double quote, a backslash or outer blanks, and the empty text, select exactly the rows that
// `eq` selects with them, alone and among plain texts and a number.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "local_backend/server.hpp"
#include "voduzazi/platform/url_session.hpp"
#include "voduzazi/postgrest/client.hpp"

namespace voduzazi {
namespace {

using Contents = std::vector<std::string>;

const Contents kOddTexts{"Smith, John", "a)b",   "(c",     R"("q")",
                         "back\\slash", " lead", "trail ", ""};
// "42" is also asked for as the number 42.
const Contents kPlainTexts{"plain", "it's", "ü名", "42"};
constexpr const char* kSomeone = "6c1f0e2a-0000-4000-8000-00000000abcd";

class InListBackendTest : public ::testing::Test {
 protected:
  // One message for each text.
  InListBackendTest() {
    JSONArray rows;
    for (const Contents* texts : {&kOddTexts, &kPlainTexts}) {
      for (const std::string& text : *texts) {
        rows.push_back(
            JSONObject{{"sender_id", kSomeone}, {"receiver_id", kSomeone}, {"content", text}});
      }
    }
    service_.setAuth(server_.serviceKey());
    service_.from("messages").insert(rows).execute();
  }

  // The contents of the rows `filter` selects, sorted.
  Contents selected(const std::function<void(PostgrestFilterBuilder&)>& filter) const {
    auto builder = service_.from("messages").select("content");
    filter(builder);
    Contents contents;
    for (const JSONObject& row : builder.execute<std::vector<JSONObject>>().value) {
      contents.push_back(*row.at("content").stringValue());
    }
    std::sort(contents.begin(), contents.end());
    return contents;
  }

  Contents selectedByIn(const std::vector<PostgrestFilterValue>& values) const {
    return selected([&](PostgrestFilterBuilder& builder) { builder.in("content", values); });
  }

  // The rows `eq` selects with each of the values, sorted.
  Contents selectedByEq(const std::vector<PostgrestFilterValue>& values) const {
    Contents all;
    for (const PostgrestFilterValue& value : values) {
      const Contents some =
          selected([&](PostgrestFilterBuilder& builder) { builder.eq("content", value); });
      all.insert(all.end(), some.begin(), some.end());
    }
    std::sort(all.begin(), all.end());
    return all;
  }

  local_backend::Server server_;
  PostgrestClient service_{boost::urls::url(server_.url() + "/rest/v1"),
                           std::nullopt,
                           {{"apikey", server_.anonKey()}},
                           defaultFetch()};
};

TEST_F(InListBackendTest, EachTextSelectsTheRowsEqSelectsAloneAndAmongOthers) {
  for (const std::string& odd : kOddTexts) {
    SCOPED_TRACE("\"" + odd + "\"");
    const std::vector<PostgrestFilterValue> alone{odd};
    ASSERT_EQ(selectedByEq(alone), Contents{odd}) << "eq finds the text's own row";
    EXPECT_EQ(selectedByIn(alone), Contents{odd});
    const std::vector<PostgrestFilterValue> mixed{"plain", odd, "it's", 42};
    EXPECT_EQ(selectedByIn(mixed), selectedByEq(mixed));
  }
  std::vector<PostgrestFilterValue> everything(kOddTexts.begin(), kOddTexts.end());
  everything.insert(everything.end(), {"plain", "it's", "ü名", 42});
  EXPECT_EQ(selectedByIn(everything).size(), kOddTexts.size() + kPlainTexts.size());
  EXPECT_EQ(selectedByIn(everything), selectedByEq(everything));
  EXPECT_TRUE(selectedByIn({}).empty()) << "no values select no rows";
}

}  // namespace
}  // namespace voduzazi
