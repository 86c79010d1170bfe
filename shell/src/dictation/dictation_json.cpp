/*
 * Decodes the JSON that pages send into dictation enumerations and records, and maps reasons back
 * to their key names. Enumerations go through enum_name for the shape and index_of for the value,
 * using name tables whose positions are the enumeration values. Decoders return an error text
 * instead of throwing; record decoders add the key at which the problem lies. Some enumerations
 * tolerate unknown names by falling back to a general value, while the strict ones reject them.
 */
#include "pelu/shell/dictation/dictation_json.h"

#include <array>
#include <limits>
#include <string_view>

namespace pelu::shell {

namespace {

using dictation::Outcome;
using dictation::PageReason;
using dictation::PageStatus;
using dictation::ProblemReason;
using dictation::Refusal;

// What kind of JSON value this is, for error texts.
std::string kind_of(const Json& v) {
  // Integers and floating-point values have separate types in the JSON library but share the name
  // "number" through the default case.
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "boolean";
    case Json::value_t::string:
      return "string";
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "number";
  }
}

// The name of an enumeration value: a string, or a one-key object whose value is
// null. None with `error` set for any other shape.
std::optional<std::string> enum_name(const Json& v, std::string_view type, Decoded* error) {
  if (v.is_string()) return v.get<std::string>();
  // "ready" and {"ready": null} both give the name ready. {"ready": 1} fails with "invalid type:
  // number, expected unit variant of enum PageStatus", and an object with two keys fails as a map.
  if (v.is_object() && v.size() == 1) {
    auto only = v.begin();
    const Json& payload = only.value();
    const std::string& name = only.key();
    if (!payload.is_null()) {
      *error = "invalid type: " + kind_of(payload) + ", expected unit variant of enum " +
               std::string(type);
      return std::nullopt;
    }
    return name;
  }
  *error = "invalid type: " + kind_of(v) + ", expected enum " + std::string(type);
  return std::nullopt;
}

// Comparison is exact and case-sensitive. The index fits a byte because the tables here have at
// most 12 names.
template <std::size_t N>
std::optional<std::uint8_t> index_of(const std::array<const char*, N>& names,
                                     const std::string& name) {
  for (std::size_t i = 0; i < N; ++i) {
    if (name == names[i]) return static_cast<std::uint8_t>(i);
  }
  return std::nullopt;
}

// Both a wrong shape and an unknown name are errors here. Decoders that accept unknown names call
// enum_name and index_of themselves.
template <class E, std::size_t N>
std::expected<E, Decoded> strict_enum(const Json& v, std::string_view type,
                                      const std::array<const char*, N>& names) {
  Decoded error;
  auto name = enum_name(v, type, &error);
  if (!name) return std::unexpected(error);
  auto i = index_of(names, *name);
  if (!i) return std::unexpected("unknown variant `" + *name + "` of enum " + std::string(type));
  return static_cast<E>(*i);
}

// In this and the following tables a name's position is cast to or from the enumeration, so the
// order must match the enumerators' declaration. A swapped pair would still compile and decode to
// the wrong value.
constexpr std::array<const char*, 4> kPageStatus = {"ready", "signed_out", "offline", "disabled"};
constexpr std::array<const char*, 6> kOutcome = {"text",  "answer",  "search",
                                                 "empty", "refused", "error"};
// Used in both directions: decode_page_reason looks a name up, and page_reason_key reads the name
// at a value's position. "timeout", for instance, stands at index 6.
constexpr std::array<const char*, 12> kPageReason = {
    "quota_exceeded",   "no_subscription",    "cannot_transcribe",
    "feature_disabled", "signed_out",         "offline",
    "timeout",          "search_disabled",    "no_compliant_model",
    "ai_failed",        "selection_too_long", "failed"};
// Used only to turn a value into its key; nothing here decodes a problem reason from a page.
constexpr std::array<const char*, 9> kProblemReason = {
    "recording_active",  "recording_mute_failed", "recording_mute_lost",
    "recording_in_room", "insert_permission",     "microphone_permission",
    "microphone_failed", "insert_failed",         "result_ready"};
constexpr std::array<const char*, 4> kSearchEngine = {"google", "bing", "duckduckgo", "ecosia"};
constexpr std::array<const char*, 4> kAnswerAction = {"copy", "insert", "editor", "close"};
constexpr std::array<const char*, 2> kRefusal = {"in_room", "expired"};
constexpr std::array<const char*, 2> kPermissionKind = {"microphone", "insertText"};

// A member's error, prefixed with its key as the page wrote it.
Decoded member_error(std::string_view key, const Decoded& why) {
  // For the key listening this gives "invalid type: null, expected a string at `listening`".
  return why + " at `" + std::string(key) + "`";
}

std::expected<std::string, Decoded> text_member(const Json& v, std::string_view key) {
  if (!v.is_string())
    return std::unexpected(
        member_error(key, "invalid type: " + kind_of(v) + ", expected a string"));
  return v.get<std::string>();
}

// One value that is not a string fails the whole map. Its error names the inner key too: a number
// under offline in reasons is reported at `reasons.offline`.
std::expected<std::map<std::string, std::string>, Decoded> text_map(const Json& v,
                                                                    std::string_view key) {
  if (!v.is_object())
    return std::unexpected(member_error(key, "invalid type: " + kind_of(v) + ", expected a map"));
  std::map<std::string, std::string> out;
  for (const auto& [k, text] : v.items()) {
    if (!text.is_string()) {
      return std::unexpected(member_error(
          std::string(key) + "." + k, "invalid type: " + kind_of(text) + ", expected a string"));
    }
    out[k] = text.get<std::string>();
  }
  return out;
}

}  // namespace

std::expected<PageStatus, Decoded> decode_page_status(const Json& v) {
  return strict_enum<PageStatus>(v, "PageStatus", kPageStatus);
}

std::expected<Outcome, Decoded> decode_outcome(const Json& v) {
  return strict_enum<Outcome>(v, "Outcome", kOutcome);
}

// A name that is not in the table becomes PageReason::Failed, so a page may send newer reasons. A
// value of the wrong shape is still an error.
std::expected<PageReason, Decoded> decode_page_reason(const Json& v) {
  Decoded error;
  auto name = enum_name(v, "PageReason", &error);
  if (!name) return std::unexpected(error);
  auto i = index_of(kPageReason, *name);
  return i ? static_cast<PageReason>(*i) : PageReason::Failed;
}

// Wrong shapes and unknown names both give an empty result and no error text, so a bad engine
// cannot fail the result that carries it.
std::optional<SearchEngine> decode_search_engine(const Json& v) {
  Decoded error;
  auto name = enum_name(v, "SearchEngine", &error);
  if (!name) return std::nullopt;
  auto i = index_of(kSearchEngine, *name);
  if (!i) return std::nullopt;
  return static_cast<SearchEngine>(*i);
}

std::expected<AnswerAction, Decoded> decode_answer_action(const Json& v) {
  return strict_enum<AnswerAction>(v, "AnswerAction", kAnswerAction);
}

// Like decode_page_reason, but an unknown name becomes Refusal::Other.
std::expected<Refusal, Decoded> decode_refusal(const Json& v) {
  Decoded error;
  auto name = enum_name(v, "Refusal", &error);
  if (!name) return std::unexpected(error);
  auto i = index_of(kRefusal, *name);
  return i ? static_cast<Refusal>(*i) : Refusal::Other;
}

std::expected<PermissionKind, Decoded> decode_permission_kind(const Json& v) {
  return strict_enum<PermissionKind>(v, "PermissionKind", kPermissionKind);
}

std::expected<ResultDto, Decoded> decode_result_dto(const Json& v) {
  if (!v.is_object())
    return std::unexpected("invalid type: " + kind_of(v) + ", expected struct ResultDto");
  ResultDto out;
  // These point into v, which outlives the loop. The two required members are only noted while
  // looping and decoded afterwards, so a missing one can be told from a bad one.
  const Json* run = nullptr;
  const Json* outcome = nullptr;
  // Keys that match no branch are ignored.
  for (const auto& [key, value] : v.items()) {
    if (key == "run") {
      run = &value;
    } else if (key == "outcome") {
      outcome = &value;
    } else if (key == "text") {
      auto t = text_member(value, key);
      if (!t) return std::unexpected(t.error());
      out.text = std::move(*t);
    } else if (key == "reason") {
      // A null reason or model counts as absent and keeps the default; a null text, by contrast,
      // is an error.
      if (value.is_null()) continue;
      auto r = decode_page_reason(value);
      if (!r) return std::unexpected(member_error(key, r.error()));
      out.reason = *r;
    } else if (key == "cleanupFailed") {
      if (!value.is_boolean()) {
        return std::unexpected(
            member_error(key, "invalid type: " + kind_of(value) + ", expected a boolean"));
      }
      out.cleanup_failed = value.get<bool>();
    } else if (key == "engine") {
      out.engine = decode_search_engine(value);
    } else if (key == "model") {
      if (value.is_null()) continue;
      auto t = text_member(value, key);
      if (!t) return std::unexpected(t.error());
      out.model = std::move(*t);
    }
  }
  if (!run) return std::unexpected(std::string("missing field `run` of struct ResultDto"));
  if (!outcome) return std::unexpected(std::string("missing field `outcome` of struct ResultDto"));
  // The JSON library keeps signed and unsigned integers apart, so both are accepted if they fit 32
  // bits. 4294967295 passes; 4294967296, -1 and 7.0 leave number empty, the last because it is
  // floating-point. The range is checked before the cast, which would otherwise wrap.
  std::optional<std::uint32_t> number;
  if (run->is_number_unsigned() &&
      run->get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()) {
    number = static_cast<std::uint32_t>(run->get<std::uint64_t>());
  } else if (run->is_number_integer() && run->get<std::int64_t>() >= 0 &&
             run->get<std::int64_t>() <= std::numeric_limits<std::uint32_t>::max()) {
    number = static_cast<std::uint32_t>(run->get<std::int64_t>());
  }
  if (!number) {
    return std::unexpected(
        member_error("run", "invalid value: " + kind_of(*run) + ", expected u32"));
  }
  out.run = *number;
  auto o = decode_outcome(*outcome);
  if (!o) return std::unexpected(member_error("outcome", o.error()));
  out.outcome = *o;
  return out;
}

std::expected<Texts, Decoded> decode_texts(const Json& v) {
  if (!v.is_object())
    return std::unexpected("invalid type: " + kind_of(v) + ", expected struct Texts");
  Texts out;
  // Each name is paired with the address of its field in out, so the loop below can fill the
  // fields without a branch for each.
  const std::pair<const char*, std::string*> texts[] = {
      {"listening", &out.listening},
      {"listening_hands_free", &out.listening_hands_free},
      {"listening_command", &out.listening_command},
      {"working", &out.working},
      {"transcribing", &out.transcribing},
      {"empty", &out.empty},
      {"cancelled", &out.cancelled}};
  for (const auto& [key, value] : v.items()) {
    bool known = false;
    // The names differ, so at most one field is written for a key, even though the loop runs on
    // after a match.
    for (const auto& [name, field] : texts) {
      if (key != name) continue;
      known = true;
      auto t = text_member(value, key);
      if (!t) return std::unexpected(t.error());
      *field = std::move(*t);
    }
    // What remains is one of the three maps or an unknown key, which is ignored. Texts the page
    // did not send keep their defaults.
    if (known) continue;
    if (key == "reasons" || key == "notices" || key == "answer") {
      auto m = text_map(value, key);
      if (!m) return std::unexpected(m.error());
      if (key == "reasons")
        out.reasons = std::move(*m);
      else if (key == "notices")
        out.notices = std::move(*m);
      else
        out.answer = std::move(*m);
    }
  }
  return out;
}

// The inverse of decode_page_reason. A value beyond the table gives "failed" instead of reading
// past its end.
const char* page_reason_key(PageReason reason) {
  auto i = static_cast<std::size_t>(reason);
  return i < kPageReason.size() ? kPageReason[i] : "failed";
}

// Same bounds check as in page_reason_key, with "insert_failed" as the fallback.
const char* problem_reason_key(ProblemReason reason) {
  auto i = static_cast<std::size_t>(reason);
  return i < kProblemReason.size() ? kProblemReason[i] : "insert_failed";
}

}  // namespace pelu::shell
