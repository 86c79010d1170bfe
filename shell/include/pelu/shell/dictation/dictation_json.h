#pragma once
// The JSON forms that the pages use for dictation: the enumerations, the result
// record `ResultDto` and the notice texts `Texts`.
//
// An enumeration is written as a string holding the value's name; an object with
// exactly that name as its one key and null as its value is read the same way (a
// non-null value there is an error). What an unknown name gives depends on the
// type: an error, `PageReason::Failed`, `Refusal::Other`, or no search engine.
//
// Errors are the text of the framework's argument error after "invalid args
// `key` for command `name`: "; the record decoders name the type they expect
// ("struct ResultDto", "struct Texts").
//
// Thread: any; plain functions.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>

#include "pelu/base/json.h"
#include "pelu/dictation/dictation_types.h"
#include "pelu/shell/dictation/dictation_kinds.h"

namespace pelu::shell {

using dictation::AnswerAction;
using dictation::SearchEngine;
using dictation::Texts;

// The permissions whose privacy pane a page may open.
enum class PermissionKind : std::uint8_t { Microphone = 0, InsertText = 1 };

// The argument `result` of desktop_dictation_result.
struct ResultDto {
  std::uint32_t run = 0;
  dictation::Outcome outcome = dictation::Outcome::Empty;
  std::string text;
  std::optional<dictation::PageReason> reason;
  bool cleanup_failed = false;
  std::optional<SearchEngine> engine;
  std::optional<std::string> model;
};

using Decoded = std::string;  // an error text

std::expected<dictation::PageStatus, Decoded> decode_page_status(const Json& value);
std::expected<dictation::Outcome, Decoded> decode_outcome(const Json& value);
// Names not listed read as Failed.
std::expected<dictation::PageReason, Decoded> decode_page_reason(const Json& value);
// Any value that is not a listed engine (null, a number, another name) gives none.
std::optional<SearchEngine> decode_search_engine(const Json& value);
std::expected<AnswerAction, Decoded> decode_answer_action(const Json& value);
// Names not listed read as Other.
std::expected<dictation::Refusal, Decoded> decode_refusal(const Json& value);
std::expected<PermissionKind, Decoded> decode_permission_kind(const Json& value);
std::expected<ResultDto, Decoded> decode_result_dto(const Json& value);
std::expected<Texts, Decoded> decode_texts(const Json& value);

// The keys of the reasons, as the pages name them.
const char* page_reason_key(dictation::PageReason reason);
const char* problem_reason_key(dictation::ProblemReason reason);

}  // namespace pelu::shell
