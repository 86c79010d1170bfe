// The connect page's message table against the codes of the connect command.

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "pelu/shell/connect/connect_error.h"

namespace pelu::shell {
namespace {

// The path comes from a macro set by the build. A file that cannot be opened gives an empty
// string, which then fails at the search for the table.
std::string read_page() {
  std::ifstream in(PELU_CONNECT_PAGE);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(ConnectPage, MessageTableHasExactlyTheCodesOfTheConnectCommand) {
  const std::string page = read_page();
  const auto begin = page.find("var MESSAGES = {");
  ASSERT_NE(begin, std::string::npos);
  const auto end = page.find("};", begin);
  ASSERT_NE(end, std::string::npos);
  const std::string table = page.substr(begin, end - begin);
  std::set<std::string> keys;
  // A key counts when it is the first thing on its line, so a colon inside a message text is not
  // taken for one. A second entry on the same line would be missed.
  const std::regex key(R"(\n\s*([A-Za-z_]+)\s*:)");
  for (auto it = std::sregex_iterator(table.begin(), table.end(), key);
       it != std::sregex_iterator(); ++it) {
    keys.insert((*it)[1]);
  }
  std::set<std::string> codes;
  // The walk relies on the enumerators running from 0 without gaps and on StoreFailed being the
  // last.
  for (int i = 0; i <= static_cast<int>(ConnectError::StoreFailed); ++i) {
    codes.insert(std::string(connect_error_code(static_cast<ConnectError>(i))));
  }
  // The set drops duplicates, so two errors that share a code fail here. The number has to change
  // with the enumeration.
  EXPECT_EQ(codes.size(), 10u);
  EXPECT_EQ(keys, codes);
}

}  // namespace
}  // namespace pelu::shell
