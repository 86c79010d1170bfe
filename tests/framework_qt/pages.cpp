#include "pages.h"

#include <openssl/sha.h>

#include <cstdlib>
#include <deque>

#include "pelu/base/base64.h"
#include "pelu/brotli/brotli_compress.h"

namespace pelu::fw::test {

namespace {

// Storage behind the entries' views.
std::deque<std::string>& storage() {
  static std::deque<std::string> s;
  return s;
}

std::string_view keep(std::string s) { return storage().emplace_back(std::move(s)); }

std::string brotli(const std::string& data) {
  auto packed = pelu::brotli_compress(data, 5);
  if (!packed) std::abort();
  return *packed;
}

AssetEntry entry(std::string key, const std::string& content,
                 const std::vector<std::string>& hashed) {
  std::string_view packed = keep(brotli(content));
  AssetEntry e{keep(std::move(key)),
               std::span(reinterpret_cast<const std::uint8_t*>(packed.data()), packed.size()),
               {}};
  for (const auto& script : hashed) e.script_hashes.push_back(keep(script_hash(script)));
  return e;
}

std::string script(const std::string& text) { return "<script>" + text + "</script>"; }

// The first script of the policy page: what the page sees before anything of its
// own has run.
const std::string kFirst = R"JS(
window.__report = { violations: [] };
document.addEventListener('securitypolicyviolation', function (e) {
  __report.violations.push(e.violatedDirective);
});
var ipc = window.__PELU_IPC__;
var d = Object.getOwnPropertyDescriptor(window, '__PELU_IPC__');
var meta = document.querySelector('meta[http-equiv="Content-Security-Policy"]');
try { window.__PELU_IPC__ = 1; } catch (e) {}
try { delete window.__PELU_IPC__; } catch (e) {}
var redefined = true;
try { Object.defineProperty(window, '__PELU_IPC__', { value: 2 }); } catch (e) { redefined = false; }
try { ipc.invoke = null; } catch (e) {}
__report.first = {
  ipc: typeof ipc, invoke: typeof (ipc && ipc.invoke), channel: typeof (ipc && ipc.Channel),
  writable: d ? d.writable : null, configurable: d ? d.configurable : null,
  frozen: Object.isFrozen(ipc), redefined: redefined,
  same: window.__PELU_IPC__ === ipc && typeof ipc.invoke === 'function',
  policy: meta ? meta.content : null,
  policyFirstInHead: document.head.firstElementChild === meta,
  policyBefore: !!meta && !!(document.currentScript.compareDocumentPosition(meta) &
                             Node.DOCUMENT_POSITION_PRECEDING)
};
window.__ran = ['s1'];
__PELU_IPC__.invoke('test_record', { script: 's1' });
)JS";

const std::string kSecond =
    "window.__ran.push('s2'); __PELU_IPC__.invoke('test_record', { script: 's2' });";
// Not admitted by the policy: it must never run.
const std::string kUnhashed =
    "window.__ran.push('s3'); __PELU_IPC__.invoke('test_record', { script: 's3' });";
const std::string kLast = R"JS(
window.addEventListener('load', function () {
  var color = function (id) { return getComputedStyle(document.getElementById(id)).color; };
  __report.withNonce = color('with-nonce');
  __report.withoutNonce = color('without-nonce');
  __report.ran = __ran.slice();
  __report.done = true;
  __PELU_IPC__.invoke('test_record', { script: 's4' });
});
)JS";

const std::string kNext = "__PELU_IPC__.invoke('test_record', { page: 'next' });";

}  // namespace

std::string script_hash(const std::string& text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  return "'sha256-" + base64_encode(std::span<const std::uint8_t>(digest, sizeof digest)) + "'";
}

std::vector<AssetEntry> test_pages() {
  std::string policy_page =
      "<!doctype html><html><head><title>policy</title>"
      "<style nonce=\"" +
      std::string(kNoncePlaceholder) +
      "\">#with-nonce { color: rgb(1, 2, 3); }</style>"
      "<style>#without-nonce { color: rgb(4, 5, 6); }</style>" +
      script(kFirst) + script(kSecond) + script(kUnhashed) +
      "</head><body><p id=\"with-nonce\">a</p><p id=\"without-nonce\">b</p>" + script(kLast) +
      "</body></html>";
  return {
      entry("/policy.html", policy_page, {kFirst, kSecond, kLast}),
      entry("/ipc.html",
            "<!doctype html><html><head><title>ipc</title></head><body>ipc</body></html>", {}),
      entry("/next.html",
            "<!doctype html><html><head><title>next</title>" + script(kNext) +
                "</head><body></body></html>",
            {kNext}),
  };
}

}  // namespace pelu::fw::test
