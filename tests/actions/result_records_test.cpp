// The records of --out tsv and --out json, read back: tsv by its columns,
// json by a JSON parser (which rejects anything that is not valid JSON in
// valid UTF-8).
#include "actions/result_records.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace trawlbox {
namespace {

TMessageReading Hostile() {
  TMessageReading r;
  r.from = "Eve \x1B[31m\xFF<eve@example.org>";  // a terminal escape and a byte that is not UTF-8
  r.to = {"a\tb@example.org", "\"Quote\\\" <q@example.org>"};
  r.cc = {};
  r.subject = "Line\r\nbreak\tand \xC3\xA9 and \xC3";  // é, then a cut sequence
  r.headers = {"Date: Sat, 14 Mar 2026 09:30:00 +0100"};
  r.size = 5242880;
  return r;
}

TEST(TsvRecord, ColumnsOneLine) {
  EXPECT_EQ(
      TsvRecord({"uid1", 7}, Hostile()),
      "uid1\t7\t5242880\t2026-03-14T09:30:00+01:00\tEve \x1B[31m\xFF<eve@example.org>\tLine  break and \xC3\xA9 and "
      "\xC3\n");
  TMessageReading none;
  none.headers = {"Date: not a date"};
  EXPECT_EQ(TsvRecord({"u", 1}, none), "u\t1\t\t\t\t\n");
}

TEST(JsonRecord, ReadsBackAsValidJson) {
  TQueryFindings f;
  f.Add(TMatchedField::from);
  f.Add(TMatchedField::body);
  f.snippet = std::string(150, 'x') + std::string(100, '\xC3') + "\xA9";  // 100 invalid bytes, then a lone tail
  const std::string line = JsonRecord({"uid\xFE", 3}, Hostile(), f);
  ASSERT_EQ(line.back(), '\n');
  ASSERT_EQ(line.find('\n'), line.size() - 1);           // one line
  const nlohmann::json j = nlohmann::json::parse(line);  // throws on invalid JSON or UTF-8
  EXPECT_EQ(j["uid"], "uid\xEF\xBF\xBD");
  EXPECT_EQ(j["number"], 3);
  EXPECT_EQ(j["size"], 5242880);
  EXPECT_EQ(j["date"], "2026-03-14T09:30:00+01:00");
  EXPECT_EQ(j["from"], "Eve \x1B[31m\xEF\xBF\xBD<eve@example.org>");
  EXPECT_EQ(j["to"], nlohmann::json::array({"a\tb@example.org", "\"Quote\\\" <q@example.org>"}));
  EXPECT_EQ(j["cc"], nlohmann::json::array());
  EXPECT_EQ(j["subject"], "Line\r\nbreak\tand \xC3\xA9 and \xEF\xBF\xBD");
  EXPECT_EQ(j["matched"], nlohmann::json::array({"body", "from"}));
  // Cut at 200 characters: 150 x and 50 replacement characters.
  std::string snippet(150, 'x');
  for (int i = 0; i < 50; ++i) snippet += "\xEF\xBF\xBD";
  EXPECT_EQ(j["snippet"], snippet);
  // The escape byte is written escaped, as RFC 8259 requires.
  EXPECT_NE(line.find("\\u001b[31m"), std::string::npos);
  // The keys in their documented order.
  std::string keys;
  const nlohmann::ordered_json ordered = nlohmann::ordered_json::parse(line);
  for (auto it = ordered.begin(); it != ordered.end(); ++it) keys += it.key() + " ";
  EXPECT_EQ(keys, "uid number size date from to cc subject matched snippet ");
}

TEST(JsonRecord, UnknownValuesAreNull) {
  const nlohmann::json j = nlohmann::json::parse(JsonRecord({"u", 1}, TMessageReading{}, TQueryFindings{}));
  EXPECT_TRUE(j["size"].is_null());
  EXPECT_TRUE(j["date"].is_null());
  EXPECT_TRUE(j["snippet"].is_null());
  EXPECT_EQ(j["matched"], nlohmann::json::array());
}

TEST(JsonView, HeadFieldsAndText) {
  TMessageReading r = Hostile();
  r.hasText = true;
  r.text = {"Hello", "", "\xFF end"};
  const nlohmann::json j = nlohmann::json::parse(JsonView({"u", 2}, r));
  EXPECT_EQ(j["text"], nlohmann::json::array({"Hello", "", "\xEF\xBF\xBD end"}));
  EXPECT_FALSE(j.contains("matched"));
  r.hasText = false;
  EXPECT_EQ(nlohmann::json::parse(JsonView({"u", 2}, r))["text"], nlohmann::json::array());
}

}  // namespace
}  // namespace trawlbox
