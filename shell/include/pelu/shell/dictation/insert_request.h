#pragma once
// What the dictation supervisor asks of the insert worker, and the memory of a
// replaced text that the restore shortcut puts back.
//
// InsertRequest is one 64-bit word: bits 0 to 7 the kind, bit 8 "activate the
// application first" (kind 1), bits 32 to 63 the process id (kind 1) or the run
// (kind 2).
//
// Thread: InsertRequest is a plain value. RestoreRecord lives in
// DictationShared::restore and is read and written only under that lock.

#include <cstdint>

#include "pelu/shell/dictation/msg_queue.h"
#include "pelu/shell/dictation/secret_text.h"

namespace pelu::dictation {

enum class InsertKind : std::uint8_t {
  InsertLast = 0,       // insert the last text into the frontmost application
  InsertInto = 1,       // insert the last text into a given application
  ReadSelection = 2,    // read the frontmost application's selection for a run
  RestoreOriginal = 3,  // put back the replaced text
};

struct InsertRequest {
  std::uint64_t word = 0;

  static constexpr InsertRequest insert_last() { return {0}; }
  static constexpr InsertRequest insert_into(std::int32_t pid, bool activate) {
    return {1u | (activate ? 1ull << 8 : 0ull) |
            (static_cast<std::uint64_t>(static_cast<std::uint32_t>(pid)) << 32)};
  }
  static constexpr InsertRequest read_selection(std::uint32_t run) {
    return {2u | (static_cast<std::uint64_t>(run) << 32)};
  }
  static constexpr InsertRequest restore_original() { return {3}; }

  constexpr InsertKind kind() const { return static_cast<InsertKind>(word & 0xFF); }
  // Kind 1: bring the application to the front first.
  constexpr bool activate() const { return (word >> 8) & 1u; }
  // Kind 1: the target application's process id.
  constexpr std::int32_t pid() const { return static_cast<std::int32_t>(word >> 32); }
  // Kind 2: the run the selection is read for.
  constexpr std::uint32_t run() const { return static_cast<std::uint32_t>(word >> 32); }

  friend constexpr bool operator==(InsertRequest, InsertRequest) = default;
};

static_assert(sizeof(InsertRequest) == 8, "one 64-bit word");

// The insert worker's channel: the supervisor holds the sender, the worker the
// receiver. The worker ends when every sender is gone.
using InsertSender = Sender<InsertRequest>;
using InsertReceiver = Receiver<InsertRequest>;

struct RestoreRecord {
  bool located = false;       // the replaced text's position is known
  std::int64_t location = 0;  // its start in the target element, in UTF-16 units
  HeldText replaced;          // the replaced text (the selection a command run read)
  HeldText inserted;          // the text that was pasted over it
  bool pid_known = false;     // the target application's process id is known
  std::int32_t pid = 0;       // that process id
};

// Zeroes and frees both texts and clears the other fields.
void wipe_restore_record(RestoreRecord& record) noexcept;

}  // namespace pelu::dictation
