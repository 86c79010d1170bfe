// Our URL parser against a browser's reading of the same inputs.
//
// url_cases/browser_table.json holds several hundred inputs with the verdict and the
// serialisation of a WHATWG URL parser (made by tools/url_browser_table.mjs from
// url_cases/inputs.json). Every row runs through Url::parse (or Url::join against the
// row's base); the test asks for agreement on accepting or refusing in at least nine
// of ten rows, for full agreement in the classes where a difference would let one
// origin read as another or change a path (ports, IPv4, dot segments, user info),
// and for the same origin wherever both accept.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include "pelu/base/json.h"
#include "pelu/url/url.h"

namespace pelu {
namespace {

struct Row {
  std::string cls;
  std::string input;
  std::optional<std::string> base;
  bool ok = false;
  std::string href;
};

std::vector<Row> load_table() {
  std::ifstream in(PELU_URL_BROWSER_TABLE);
  std::stringstream buffer;
  buffer << in.rdbuf();
  Json data = Json::parse(buffer.str());
  std::vector<Row> rows;
  for (const auto& r : data.at("rows")) {
    Row row;
    row.cls = r.at("class").get<std::string>();
    row.input = r.at("input").get<std::string>();
    if (r.contains("base")) row.base = r.at("base").get<std::string>();
    row.ok = r.at("ok").get<bool>();
    if (row.ok) row.href = r.at("href").get<std::string>();
    rows.push_back(std::move(row));
  }
  return rows;
}

std::expected<Url, std::string> ours(const Row& row) {
  if (!row.base) return Url::parse(row.input);
  auto base = Url::parse(*row.base);
  if (!base) return std::unexpected("base refused: " + base.error());
  return base->join(row.input);
}

std::string shown(const std::string& s) { return Json(s).dump(); }

TEST(UrlBrowserTable, AgreesWithTheBrowser) {
  const std::vector<Row> rows = load_table();
  ASSERT_GE(rows.size(), 300u);
  const std::set<std::string> exact_classes = {"ports", "ipv4", "dot_segments", "userinfo"};

  struct Tally {
    int rows = 0, verdict = 0, href = 0;
  };
  std::map<std::string, Tally> by_class;
  Tally all;
  for (const Row& row : rows) {
    auto got = ours(row);
    const bool verdict = got.has_value() == row.ok;
    const bool href = verdict && (!row.ok || got->str() == row.href);
    for (Tally* t : {&all, &by_class[row.cls]}) {
      ++t->rows;
      t->verdict += verdict;
      t->href += href;
    }
    const std::string where =
        row.cls + " " + shown(row.input) + (row.base ? " against " + *row.base : "");
    if (!href) {
      std::printf("differs: %s: browser %s, ours %s\n", where.c_str(),
                  row.ok ? row.href.c_str() : "refuses",
                  got ? got->str().c_str() : ("refuses (" + got.error() + ")").c_str());
    }
    if (exact_classes.contains(row.cls)) {
      EXPECT_TRUE(verdict) << where << ": browser " << (row.ok ? "accepts " + row.href : "refuses")
                           << ", ours "
                           << (got ? "accepts " + got->str() : "refuses: " + got.error());
      EXPECT_TRUE(href) << where << ": browser " << row.href << ", ours "
                        << (got ? got->str() : "");
    }
    if (got && row.ok) {
      // Where both accept, the origin is the browser's: never another host or port.
      auto theirs = Url::parse(row.href);
      EXPECT_TRUE(theirs) << where << ": the browser's own serialisation " << row.href
                          << " is refused";
      if (!theirs) continue;
      EXPECT_EQ(origin_text(*got), origin_text(*theirs)) << where;
      EXPECT_EQ(got->port(), theirs->port()) << where;
    }
  }
  for (const auto& [cls, t] : by_class) {
    std::printf("%-20s %3d rows  verdict %5.1f%%  href %5.1f%%\n", cls.c_str(), t.rows,
                100.0 * t.verdict / t.rows, 100.0 * t.href / t.rows);
  }
  std::printf("%-20s %3d rows  verdict %5.1f%%  href %5.1f%%\n", "all", all.rows,
              100.0 * all.verdict / all.rows, 100.0 * all.href / all.rows);
  EXPECT_GE(10 * all.verdict, 9 * all.rows) << "agreement on accept/refuse below nine in ten";
}

}  // namespace
}  // namespace pelu
