// The window hooks as the real engine calls them: page loads, frames, new
// windows, a renderer that ends, and what the framework adds to every window
// (the icon, host cookies, the dialogs' page script).

#include <gtest/gtest.h>
#include <signal.h>

#include <QApplication>
#include <QImage>
#include <fstream>

#include "bridge.h"
#include "engine.h"
#include "qt_app.h"
#include "qt_cookies.h"
#include "qt_test_faces.h"
#include "qt_window.h"
#include "scheme_handler.h"

namespace pelu::fw::test {
namespace {

qt::QtWindow* qt_window(const std::string& label) {
  return dynamic_cast<qt::QtWindow*>(app()->get_window(label).get());
}

WindowSpec remote_spec(const std::string& label, const std::string& url) {
  WindowSpec spec;
  spec.label = label;
  spec.title = label;
  spec.content = *Url::parse(url);
  spec.inner_size = {640, 480};
  return spec;
}

// What the hooks of one window saw, in order. Main thread.
struct Seen {
  std::vector<std::string> loads;   // "started /path", "finished /path"
  std::vector<std::string> asked;   // URLs put to on_navigation
  std::vector<std::string> frames;  // URLs put to on_frame_navigation
  std::vector<NewWindowRequest> windows;
  std::vector<std::string> downloads;
  std::optional<RenderProcessGone> gone;
};

// Hooks that record into `seen`: on_navigation refuses paths that start with
// "/refused" and the about scheme, on_frame_navigation refuses "/refused-frame",
// downloads are cancelled after being recorded, new windows are refused.
WindowSpec recording_spec(const std::string& label, const std::string& url,
                          const std::shared_ptr<Seen>& seen) {
  WindowSpec spec = remote_spec(label, url);
  spec.on_navigation = [seen](const Url& u) {
    seen->asked.push_back(u.str());
    return u.path().starts_with("/refused") || u.scheme() == "about" ? NavigationDecision::Refuse
                                                                     : NavigationDecision::Allow;
  };
  spec.on_frame_navigation = [seen](const Url& u) {
    seen->frames.push_back(u.str());
    return u.path() == "/refused-frame.html" ? NavigationDecision::Refuse
                                             : NavigationDecision::Allow;
  };
  spec.on_page_load = [seen](Window&, const Url& u, PageLoadEvent e) {
    seen->loads.push_back(std::string(e == PageLoadEvent::Started ? "started " : "finished ") +
                          u.path());
  };
  spec.on_download = [seen](Window&, DownloadEvent& e) {
    if (e.kind == DownloadEvent::Kind::Requested) seen->downloads.push_back(e.url.path());
    return false;
  };
  spec.on_new_window = [seen](const NewWindowRequest& r) {
    seen->windows.push_back(r);
    return NavigationDecision::Refuse;
  };
  spec.on_render_process_gone = [seen](Window&, const RenderProcessGone& g) { seen->gone = g; };
  return spec;
}

// Loads the path in the window by script and waits until the page is there.
bool go(const std::string& label, const std::string& path) {
  if (!js(label, "(location.href = " + Json(path).dump() + ", true)")) return false;
  return wait_loaded(label, origin_a(path));
}

std::size_t count(const std::vector<std::string>& v, const std::string& item) {
  return static_cast<std::size_t>(std::count(v.begin(), v.end(), item));
}

// A refused navigation and a download once raised load started and finished
// (with the old URL), so the page-load hook ran for a page that never went away.
TEST(PageLoads, OnlyLoadsThatReplaceTheDocumentRaiseTheLoadEvents) {
  auto seen = std::make_shared<Seen>();
  ASSERT_TRUE(open_spec(recording_spec("loads", origin_a("/app.html"), seen)));
  ASSERT_TRUE(spin_until([&] { return seen->loads.size() >= 2; }));
  EXPECT_EQ(seen->loads, (std::vector<std::string>{"started /app.html", "finished /app.html"}));

  seen->loads.clear();
  ASSERT_TRUE(js("loads", "(location.href = '/refused.html', true)"));
  ASSERT_TRUE(spin_until([&] { return count(seen->asked, origin_a("/refused.html")) > 0; }));
  ASSERT_TRUE(js("loads", "(location.href = '/file.bin', true)"));
  ASSERT_TRUE(spin_until([&] { return !seen->downloads.empty(); }));
  // The next real load proves that the two before it have ended.
  ASSERT_TRUE(go("loads", "/next.html"));
  ASSERT_TRUE(spin_until([&] { return seen->loads.size() >= 2; }));
  EXPECT_EQ(seen->loads, (std::vector<std::string>{"started /next.html", "finished /next.html"}));
  EXPECT_EQ(wait_js("loads", "location.pathname"), Json("/next.html"));
  // The refused URL was put to the policy once, not again when its load began.
  EXPECT_EQ(count(seen->asked, origin_a("/refused.html")), 1u);

  seen->loads.clear();
  ASSERT_TRUE(js("loads", "(location.reload(), true)"));
  ASSERT_TRUE(spin_until([&] { return seen->loads.size() >= 2; }));
  EXPECT_EQ(seen->loads, (std::vector<std::string>{"started /next.html", "finished /next.html"}));
}

// The engine loads about:blank without asking its navigation hook; once the
// server page could be replaced by it.
TEST(PageLoads, AboutBlankIsPutToThePolicyAndARefusalReturnsToThePage) {
  auto seen = std::make_shared<Seen>();
  ASSERT_TRUE(open_spec(recording_spec("blank", origin_a("/app.html"), seen)));
  ASSERT_TRUE(js("blank", "(window.__marker = 1, location.href = 'about:blank', true)"));
  ASSERT_TRUE(spin_until([&] { return count(seen->asked, "about:blank") > 0; }));
  // The page that about:blank would have replaced is loaded again.
  ASSERT_TRUE(spin_until([&] {
    auto state = js("blank", "[location.href, document.readyState, window.__marker === undefined]");
    return state == Json::array({origin_a("/app.html"), "complete", true});
  }));
  EXPECT_EQ(count(seen->asked, "about:blank"), 1u);
}

// A foreign frame once sent dozens of window.open URLs to the system's browser
// without any user action.
TEST(NewWindows, WithoutAUserActionOnlyTheTopDocumentReachesTheHook) {
  auto seen = std::make_shared<Seen>();
  ASSERT_TRUE(open_spec(recording_spec("opens", origin_a("/app.html"), seen)));
  EXPECT_EQ(js("opens", "window.open('/popup.html')"), Json(nullptr));
  ASSERT_TRUE(spin_until([&] { return seen->windows.size() == 1; }));
  EXPECT_EQ(seen->windows[0].url.str(), origin_a("/popup.html"));
  EXPECT_FALSE(seen->windows[0].user_gesture);
  ASSERT_TRUE(seen->windows[0].top_document);
  EXPECT_EQ(seen->windows[0].top_document->str(), origin_a("/app.html"));

  // A frame's own window.open and a scripted click on a "_blank" link: the engine
  // opens nothing without a user action and asks nobody.
  ASSERT_TRUE(js("opens",
                 "(() => { const f = document.createElement('iframe'); f.src = '/frame.html';"
                 " f.onload = () => { window.__frame = true; }; document.body.appendChild(f); "
                 "return true; })()"));
  ASSERT_TRUE(wait_js("opens", "window.__frame ? true : null"));
  EXPECT_EQ(js("opens", "document.querySelector('iframe').contentWindow.open('" +
                            origin_b("/x.html") + "')"),
            Json(nullptr));
  ASSERT_TRUE(
      js("opens",
         "(() => { const a = document.createElement('a'); a.href = '" + origin_b("/y.html") +
             "'; a.target = '_blank'; document.body.appendChild(a); a.click(); return true; })()"));
  // The last request proves that the two before it would have arrived by now.
  EXPECT_EQ(js("opens", "window.open('/last.html')"), Json(nullptr));
  ASSERT_TRUE(spin_until([&] { return seen->windows.size() >= 2; }));
  ASSERT_EQ(seen->windows.size(), 2u);
  EXPECT_EQ(seen->windows[1].url.str(), origin_a("/last.html"));
  EXPECT_EQ(app()->window_labels(), std::vector<std::string>{"opens"});
}

TEST(Frames, EveryFrameNavigationIsPutToTheFrameHook) {
  auto seen = std::make_shared<Seen>();
  ASSERT_TRUE(open_spec(recording_spec("frames", origin_a("/app.html"), seen)));
  for (const std::string path : {"/frame.html", "/refused-frame.html"}) {
    ASSERT_TRUE(js("frames", "(() => { const f = document.createElement('iframe'); f.src = '" +
                                 origin_b(path) +
                                 "'; document.body.appendChild(f); return true; })()"));
  }
  ASSERT_TRUE(spin_until([&] { return seen->frames.size() >= 2; }));
  EXPECT_EQ(count(seen->frames, origin_b("/frame.html")), 1u);
  EXPECT_EQ(count(seen->frames, origin_b("/refused-frame.html")), 1u);
  // The top frame's own policy was not asked for them.
  EXPECT_EQ(seen->asked, std::vector<std::string>{origin_a("/app.html")});
}

// A crashed page once stayed blank, and nothing told the application.
TEST(RenderProcess, AnEndedRendererReachesTheHookAndTheWindowCanLoadAgain) {
  auto seen = std::make_shared<Seen>();
  auto window = open_spec(recording_spec("crash", origin_a("/app.html"), seen));
  ASSERT_TRUE(window);
  const qint64 pid = qt_window("crash")->page()->renderProcessPid();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
  ASSERT_TRUE(spin_until([&] { return seen->gone.has_value(); }));
  EXPECT_NE(seen->gone->status, RenderProcessGone::Status::Normal);
  EXPECT_TRUE(std::string(render_process_status_name(seen->gone->status)) == "killed" ||
              std::string(render_process_status_name(seen->gone->status)) == "crashed");
  ASSERT_TRUE(window->navigate(*Url::parse(origin_a("/again.html"))));
  EXPECT_TRUE(wait_loaded("crash", origin_a("/again.html")));
}

// The icon was built and never applied to any window.
TEST(WindowIcon, EveryWindowCarriesTheApplicationsIcon) {
  ASSERT_TRUE(open_local("icon", "ipc.html"));
  for (const QIcon& icon :
       {qt_window("icon")->widget()->windowIcon(), QApplication::windowIcon()}) {
    ASSERT_FALSE(icon.isNull());
    QImage image = icon.pixmap(32, 32).toImage().convertToFormat(QImage::Format_RGBA8888);
    ASSERT_EQ(image.size(), QSize(32, 32));
    EXPECT_EQ(image.pixelColor(7, 11), QColor(200, 30, 90, 255));
  }
}

std::vector<Cookie> named(const std::vector<Cookie>& cookies, const std::string& name) {
  std::vector<Cookie> out;
  for (const auto& c : cookies) {
    if (c.name == name) out.push_back(c);
  }
  return out;
}

// Stored with a Domain attribute, the copy of a host's cookie became a second,
// domain-wide cookie beside the first, which the server could no longer clear.
TEST(Cookies, ACopyOfAHostCookieReplacesItAndStaysTheHosts) {
  auto window = open_remote("cookies", named_origin_a("/app.html"));
  ASSERT_TRUE(window);
  const Url page = *Url::parse(named_origin_a("/"));
  ASSERT_TRUE(js("cookies", "(document.cookie = 'KEEP=v1; path=/', true)"));
  std::vector<Cookie> found;
  ASSERT_TRUE(spin_until([&] {
    found = named(window->cookies_for_url(page).value_or(std::vector<Cookie>{}), "KEEP");
    return !found.empty();
  }));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].domain, kNamedHost);
  EXPECT_FALSE(found[0].expires);

  Cookie kept = found[0];
  kept.expires = std::chrono::system_clock::now() + std::chrono::hours(8);
  ASSERT_TRUE(window->set_cookie(kept));
  ASSERT_TRUE(spin_until([&] {
    found = named(window->cookies_for_url(page).value_or(std::vector<Cookie>{}), "KEEP");
    return found.size() == 1 && found[0].expires;
  }));
  EXPECT_EQ(found[0].domain, kNamedHost);
  EXPECT_EQ(found[0].value, "v1");
  EXPECT_EQ(js("cookies", "document.cookie"), Json("KEEP=v1"));
  // Not sent to other hosts of the name, as a domain cookie would be.
  EXPECT_TRUE(
      named(window->cookies_for_url(*Url::parse("http://sub." + std::string(kNamedHost) + "/"))
                .value_or(std::vector<Cookie>{}),
            "KEEP")
          .empty());

  // The server's own clearing removes the copy.
  ASSERT_TRUE(js("cookies", "(document.cookie = 'KEEP=; max-age=0; path=/', true)"));
  ASSERT_TRUE(spin_until([&] {
    return named(window->cookies_for_url(page).value_or(std::vector<Cookie>{}), "KEEP").empty();
  }));
  EXPECT_EQ(js("cookies", "document.cookie"), Json(""));
}

// The dialogs open in the dialog service, oldest first, as the test faces list them.
Json open_dialogs() { return faces().dialogs().value_or(Json::array()); }

bool wait_for_dialogs(std::size_t count) {
  return spin_until([&] { return open_dialogs().size() == count; });
}

// alert and confirm use the dialog service's native dialogs; both answer a
// Promise, confirm's true for OK and false for Abbrechen.
TEST(DialogScript, AlertAndConfirmUseTheDialogService) {
  ASSERT_TRUE(open_remote("dialogs", origin_a("/app.html")));
  ASSERT_TRUE(wait_for_dialogs(0));
  ASSERT_TRUE(js(
      "dialogs",
      "(confirm('Wirklich l\\u00f6schen?').then(v => { window.__confirmed = { v: v }; }), true)"));
  ASSERT_TRUE(wait_for_dialogs(1));
  EXPECT_EQ(open_dialogs()[0], (Json{{"kind", "info"},
                                     {"title", "Pelu-Med Engine Test"},
                                     {"message", "Wirklich l\u00f6schen?"},
                                     {"buttons", Json::array({"OK", "Abbrechen"})}}));
  ASSERT_TRUE(faces().answer_dialog("OK"));
  EXPECT_EQ(wait_js("dialogs", "window.__confirmed"), (Json{{"v", true}}));

  ASSERT_TRUE(
      js("dialogs", "(confirm('Noch einmal?').then(v => { window.__again = { v: v }; }), true)"));
  ASSERT_TRUE(wait_for_dialogs(1));
  ASSERT_TRUE(faces().answer_dialog("Abbrechen"));
  EXPECT_EQ(wait_js("dialogs", "window.__again"), (Json{{"v", false}}));

  ASSERT_TRUE(
      js("dialogs", "(alert('Gespeichert').then(() => { window.__alerted = true; }), true)"));
  ASSERT_TRUE(wait_for_dialogs(1));
  EXPECT_EQ(open_dialogs()[0], (Json{{"kind", "info"},
                                     {"title", "Pelu-Med Engine Test"},
                                     {"message", "Gespeichert"},
                                     {"buttons", Json::array({"OK"})}}));
  ASSERT_TRUE(faces().answer_dialog("OK"));
  EXPECT_EQ(wait_js("dialogs", "window.__alerted"), Json(true));
}

// The opener's page script takes clicks only: a scripted click on a "_blank"
// link without a user action gives the opener nothing.
TEST(OpenerScript, AScriptedClickWithoutAUserActionOpensNothing) {
  ASSERT_TRUE(open_remote("links", origin_a("/app.html")));
  ASSERT_TRUE(
      js("links",
         "(() => { const a = document.createElement('a'); a.href = 'https://example.org/';"
         " a.target = '_blank'; a.textContent = 'x'; document.body.appendChild(a); a.click();"
         " return true; })()"));
  EXPECT_EQ(js("links", "window.open('/after.html')"), Json(nullptr));
  EXPECT_TRUE(recorder().links().empty());
}

}  // namespace
}  // namespace pelu::fw::test
