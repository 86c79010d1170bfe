// Build-time tool: packs the files of the local pages folder and the static grants
// of the local windows into a C++ source.
//
//   asset_packer <pages folder> <capabilities folder> <output.cpp>
//
// Every page file is stored Brotli-compressed (quality 11) under "/" + its path. In
// HTML pages every <style> element gets the nonce placeholder attribute, and the
// SHA-256 hashes of the inline scripts (the element's text exactly as stored) are
// recorded for the content security policy.
//
// Every *.json file of the capabilities folder is one static grant for local
// content: {"identifier": text, "windows": [exact labels], "permissions": [...]},
// nothing else. A permission is "core:default" (the framework's default core set)
// or "allow-"/"deny-" and a command name written with "-". A file that does not
// have this form stops the build.

#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "pelu/base/base64.h"
#include "pelu/brotli/brotli_compress.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kNoncePlaceholder = "__PELU_STYLE_NONCE__";

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// Adds the nonce placeholder to every <style> start tag that has no nonce yet.
std::string add_style_nonces(const std::string& html) {
  std::string out;
  std::string l = lower(html);
  std::size_t pos = 0;
  for (;;) {
    std::size_t at = l.find("<style", pos);
    if (at == std::string::npos) break;
    std::size_t name_end = at + 6;
    std::size_t tag_end = l.find('>', at);
    bool is_tag = name_end < l.size() &&
                  (l[name_end] == '>' || std::isspace(static_cast<unsigned char>(l[name_end])));
    out.append(html, pos, name_end - pos);
    if (is_tag && tag_end != std::string::npos &&
        l.substr(at, tag_end - at).find("nonce=") == std::string::npos) {
      out += std::string(" nonce=\"") + kNoncePlaceholder + "\"";
    }
    pos = name_end;
  }
  out.append(html, pos, std::string::npos);
  return out;
}

// The texts of the inline script elements (those without a src attribute).
std::vector<std::string> inline_scripts(const std::string& html) {
  std::vector<std::string> out;
  std::string l = lower(html);
  std::size_t pos = 0;
  for (;;) {
    std::size_t at = l.find("<script", pos);
    if (at == std::string::npos) break;
    std::size_t tag_end = l.find('>', at);
    if (tag_end == std::string::npos) break;
    std::size_t close = l.find("</script", tag_end);
    if (close == std::string::npos) break;
    std::string tag = l.substr(at, tag_end - at);
    if (tag.find(" src=") == std::string::npos)
      out.push_back(html.substr(tag_end + 1, close - tag_end - 1));
    pos = close + 8;
  }
  return out;
}

std::string sha256_source(const std::string& text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  return "'sha256-" + pelu::base64_encode(std::span<const std::uint8_t>(digest, sizeof digest)) +
         "'";
}

std::string brotli(const std::string& data) {
  auto packed = pelu::brotli_compress(data, 11);
  if (!packed) {
    std::cerr << "asset_packer: compression failed\n";
    std::exit(1);
  }
  return *packed;
}

[[noreturn]] void refuse(const fs::path& file, const std::string& why) {
  std::cerr << "asset_packer: " << file.string() << ": " << why << "\n";
  std::exit(1);
}

bool is_permission(const std::string& p) {
  if (p == "core:default") return true;
  std::string name;
  if (p.starts_with("allow-"))
    name = p.substr(6);
  else if (p.starts_with("deny-"))
    name = p.substr(5);
  else
    return false;
  return !name.empty() && std::all_of(name.begin(), name.end(),
                                      [](char c) { return (c >= 'a' && c <= 'z') || c == '-'; });
}

// A C++ string literal of a text that holds only the characters checked above.
std::string literal(const std::string& text) { return "\"" + text + "\""; }

std::string literal_list(const std::vector<std::string>& texts) {
  std::string out = "{";
  for (std::size_t i = 0; i < texts.size(); ++i) out += (i ? ", " : "") + literal(texts[i]);
  return out + "}";
}

std::vector<std::string> string_list(const fs::path& file, const nlohmann::json& doc,
                                     const char* key, bool (*valid)(const std::string&)) {
  auto it = doc.find(key);
  if (it == doc.end() || !it->is_array())
    refuse(file, std::string("\"") + key + "\" must be an array");
  std::vector<std::string> out;
  for (const auto& v : *it) {
    if (!v.is_string() || !valid(v.get<std::string>())) {
      refuse(file, std::string("not a valid entry of \"") + key + "\": " + v.dump());
    }
    out.push_back(v.get<std::string>());
  }
  return out;
}

bool is_label(const std::string& label) {
  return !label.empty() && std::all_of(label.begin(), label.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

// The static grants, one per capability file, in the order of the file names.
std::string pack_grants(const fs::path& folder) {
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(folder)) {
    if (e.is_regular_file() && e.path().extension() == ".json") files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  std::vector<std::string> identifiers;
  std::ostringstream grants;
  for (const auto& file : files) {
    auto doc = nlohmann::json::parse(read_file(file), nullptr, false);
    if (!doc.is_object()) refuse(file, "not a JSON object");
    for (const auto& [key, value] : doc.items()) {
      if (key != "identifier" && key != "windows" && key != "permissions") {
        refuse(file, "unknown key \"" + key + "\"");
      }
    }
    auto id = doc.find("identifier");
    if (id == doc.end() || !id->is_string() || !is_label(id->get<std::string>())) {
      refuse(file, "\"identifier\" must be a name of lower-case letters, digits and \"-\"");
    }
    if (std::find(identifiers.begin(), identifiers.end(), id->get<std::string>()) !=
        identifiers.end()) {
      refuse(file, "identifier \"" + id->get<std::string>() + "\" is taken");
    }
    identifiers.push_back(id->get<std::string>());
    // Exact window labels only: a grant never covers windows by a pattern.
    auto windows = string_list(file, doc, "windows", is_label);
    if (windows.empty()) refuse(file, "\"windows\" names no window");
    auto permissions = string_list(file, doc, "permissions", is_permission);
    for (const auto& window : windows) {
      grants << "      {" << literal(id->get<std::string>()) << ", " << literal(window) << ", "
             << literal_list(permissions) << "},\n";
    }
  }
  return grants.str();
}

}  // namespace

// An exception ends the packer with a failure, which stops the build as it should.
int main(int argc, char** argv) {  // NOLINT(bugprone-exception-escape)
  if (argc != 4) {
    std::cerr << "usage: asset_packer <pages folder> <capabilities folder> <output.cpp>\n";
    return 2;
  }
  fs::path folder = argv[1];
  const std::string grants = pack_grants(argv[2]);
  const char* output = argv[3];
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    if (e.is_regular_file()) files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  std::ostringstream src;
  src << "// Generated by asset_packer from the local pages and the capabilities. Do not edit.\n"
         "#include \"pelu/framework/assets.h\"\n#include \"pelu/framework/permissions.h\"\n\n"
         "namespace pelu::shell {\nnamespace {\n";
  std::ostringstream entries;
  int n = 0;
  for (const auto& f : files) {
    std::string key = "/" + fs::relative(f, folder).generic_string();
    std::string data = read_file(f);
    std::vector<std::string> hashes;
    if (key.ends_with(".html")) {
      data = add_style_nonces(data);
      for (const auto& s : inline_scripts(data)) hashes.push_back(sha256_source(s));
    }
    std::string packed = brotli(data);
    src << "const unsigned char kData" << n << "[] = {";
    for (std::size_t i = 0; i < packed.size(); ++i) {
      if (i % 24 == 0) src << "\n  ";
      src << static_cast<unsigned>(static_cast<unsigned char>(packed[i])) << ",";
    }
    src << "\n};\n";
    entries << "      {\"" << key << "\", std::span<const std::uint8_t>(kData" << n
            << ", sizeof kData" << n << "), {";
    for (std::size_t i = 0; i < hashes.size(); ++i)
      entries << (i ? ", " : "") << "\"" << hashes[i] << "\"";
    entries << "}},\n";
    ++n;
  }
  src << "}  // namespace\n\nstd::vector<fw::AssetEntry> local_asset_entries() {\n  return {\n"
      << entries.str()
      << "  };\n}\n\nstd::vector<fw::StaticGrant> packed_static_grants() {\n  return {\n"
      << grants << "  };\n}\n\n}  // namespace pelu::shell\n";
  std::string text = src.str();
  // Only rewrite the output when it changed, so that builds stay incremental.
  if (fs::exists(output) && read_file(output) == text) return 0;
  std::ofstream out(output, std::ios::binary);
  out << text;
  return out ? 0 : 1;
}
