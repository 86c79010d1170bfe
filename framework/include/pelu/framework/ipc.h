#pragma once
// Page commands and channels.
//
// A page calls `window.__PELU_IPC__.invoke(command, args)`; after the framework's
// permission test the invoke handler receives an Invocation and answers it once,
// at once or later from any thread. A page's `new __PELU_IPC__.Channel()` passed
// inside the arguments arrives as a channel argument through which the shell streams
// JSON messages to the page.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pelu/base/json.h"
#include "pelu/url/url.h"

namespace pelu::fw {

class App;

// The sending end of a page's channel. Copyable; sends may come from any thread,
// never wait, and arrive in the page in order through the main-thread queue. A
// send fails (false) once the page is gone or the application stopped.
class Channel {
 public:
  class Sink {
   public:
    virtual ~Sink() = default;
    // False when the page that owns the channel is gone (closed or navigated
    // away) or the message cannot be delivered.
    virtual bool send(std::uint64_t id, Json message) = 0;
  };

  Channel() = default;
  Channel(std::uint64_t id, std::shared_ptr<Sink> sink) : id_(id), sink_(std::move(sink)) {}

  std::uint64_t id() const { return id_; }
  bool send(Json message) const { return sink_ && sink_->send(id_, std::move(message)); }

 private:
  std::uint64_t id_ = 0;
  std::shared_ptr<Sink> sink_;
};

// The one-shot answer of an invocation. Copyable; the first answer counts, later
// ones are ignored. An invocation that is dropped unanswered is answered with an
// error so that the page's Promise never hangs. Any thread, never waiting: given on
// the main thread the answer goes to the page at once, from another thread through
// the main-thread queue; once the application stopped it is dropped.
class Responder {
 public:
  using Reply = std::function<void(bool ok, Json value)>;
  Responder() = default;
  explicit Responder(Reply reply);

  void resolve(Json value) const;
  void reject(Json error) const;
  bool answered() const;

 private:
  void answer(bool ok, Json value) const;
  struct State;
  std::shared_ptr<State> state_;
};

// The deepest nesting of arrays and objects that a page's arguments may have.
// Copying and destroying a parsed value recurses once per level, so deeper
// arguments are refused on their text, before anything parses them.
inline constexpr std::size_t kMaxArgsDepth = 128;

// True when the JSON text nests arrays and objects deeper than `limit` levels.
// One pass over the text without recursion; brackets inside strings do not count.
// Meant as a guard before parsing: it does not check that the text is JSON.
bool json_nesting_exceeds(std::string_view text, std::size_t limit);

// The objects of a JSON text that name a key more than once, as JSON pointers
// ("" for the top object, "/result" for a member, "/a/0" inside an array), in the
// order they close. A parsed value keeps only one of such keys, so whoever must
// refuse them asks the text. Text that is not JSON gives what was seen before the
// error.
std::vector<std::string> json_objects_with_duplicate_keys(std::string_view text);

// The key under which a page's Channel object is serialised in the arguments.
inline constexpr const char* kChannelKey = "__PELU_CHANNEL__";

struct Invocation {
  std::string command;
  Json args;  // the page's argument object
  std::string window_label;
  Url page_url;
  // The application that received the call. Work that outlives the call (a task
  // on a thread of its own) keeps a std::weak_ptr<App> instead.
  std::shared_ptr<App> app;
  Responder responder;
  // The objects of the page's argument text that named a key twice (see
  // json_objects_with_duplicate_keys); the value in `args` kept one of them.
  std::vector<std::string> duplicate_keys;
  // Creates the sending end for a channel id found in the arguments. Any thread.
  std::function<Channel(std::uint64_t)> make_channel;

  // Argument readers: the error is the framework's argument error text, naming
  // the command and the key.
  std::expected<std::string, std::string> string_arg(const char* key) const;
  std::expected<bool, std::string> bool_arg(const char* key) const;
  std::expected<std::uint32_t, std::string> u32_arg(const char* key) const;
  // Missing and null give none.
  std::expected<std::optional<std::uint32_t>, std::string> optional_u32_arg(const char* key) const;
  std::expected<std::uint64_t, std::string> u64_arg(const char* key) const;
  // Missing and null give none.
  std::expected<std::optional<std::uint64_t>, std::string> optional_u64_arg(const char* key) const;
  std::expected<Json, std::string> json_arg(const char* key) const;
  std::expected<Channel, std::string> channel_arg(const char* key) const;

  std::string arg_error(const char* key, const std::string& why) const;
};

// Returns true when it handled (or will answer) the invocation; false leaves it to
// the framework, which answers with its error for an unknown command.
using InvokeHandler = std::function<bool(Invocation&)>;

}  // namespace pelu::fw
