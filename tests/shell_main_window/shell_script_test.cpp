// The values that the shell script carries into the page.
#include "pelu/shell/main_window/shell_script.h"

#include <gtest/gtest.h>

namespace pelu::shell {
namespace {

// Builds the script from a pair of server URLs and a version, then searches the returned text for
// the exact literals. The searches cover three things: an origin keeps its port but loses the
// URL's closing slash, an IPv6 host is written in its short form, and hostile characters in the
// version stay inside its string.
TEST(ShellScript, CarriesTheFiveValuesAsLiterals) {
  ServerPair urls{*Url::parse("https://praxis.example:8443/"),
                  *Url::parse("https://auth.praxis.example/")};
  std::string script = desktop_shell_script(urls, "0.12.0");
  EXPECT_NE(script.find("protocolVersion: 1,"), std::string::npos);
  EXPECT_NE(script.find("platform: \"macos\","), std::string::npos);
  EXPECT_NE(script.find("appVersion: \"0.12.0\","), std::string::npos);
  EXPECT_NE(script.find("serverOrigin: \"https://praxis.example:8443\""), std::string::npos);
  EXPECT_NE(script.find("[desktop.serverOrigin, \"https://auth.praxis.example\"]"),
            std::string::npos);
  // An '@' left in the text would mean a placeholder was not filled.
  EXPECT_EQ(script.find('@'), std::string::npos);
}

TEST(ShellScript, IPv6OriginsKeepTheirBrackets) {
  // The page compares them with location.origin, which writes "https://[::1]:8443".
  ServerPair urls{*Url::parse("https://[::1]:8443/"), *Url::parse("https://[0:0::1]:8444/")};
  std::string script = desktop_shell_script(urls, "0.12.0");
  EXPECT_NE(script.find("serverOrigin: \"https://[::1]:8443\""), std::string::npos);
  // The address was given as [0:0::1], so this also checks that it is shortened to [::1].
  EXPECT_NE(script.find("[desktop.serverOrigin, \"https://[::1]:8444\"]"), std::string::npos);
}

TEST(ShellScript, QuotesAndBackslashesInTheVersionStayInsideTheString) {
  ServerPair urls{*Url::parse("https://praxis.example/"),
                  *Url::parse("https://auth.praxis.example/")};
  // The version holds quotes, a backslash and a placeholder's name; the name must come out as
  // plain text, not as the server's origin.
  std::string script = desktop_shell_script(urls, "1\"+alert(1)+\"\\@SERVER@");
  EXPECT_NE(script.find(R"(appVersion: "1\"+alert(1)+\"\\@SERVER@",)"), std::string::npos);
}

}  // namespace
}  // namespace pelu::shell
