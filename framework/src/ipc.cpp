/*
 * Carries a page's command call through the native side: arguments are read out of JSON with
 * checks, and one answer goes back through a Responder. The argument readers share find_arg and
 * arg_error, so a bad call yields a message naming the command and the key instead of an
 * exception. Two text scanners work on raw JSON, before or apart from parsing: one bounds the
 * nesting depth, the other lists objects that repeat a key.
 */
#include "pelu/framework/ipc.h"

#include <limits>
#include <mutex>
#include <set>

namespace pelu::fw {

// Held through a shared_ptr, so its destructor runs once the last holder lets go; by then no other
// thread can reach reply, which is why it takes no lock.
struct Responder::State {
  std::mutex mutex;  // guards reply and answered
  Reply reply;
  bool answered = false;

  ~State() {
    // A dropped invocation must not leave the page's Promise pending.
    if (!answered && reply) reply(false, Json("the command was dropped without an answer"));
  }
};

Responder::Responder(Reply reply) : state_(std::make_shared<State>()) {
  state_->reply = std::move(reply);
}

// The first answer wins: it sets the flag and takes the reply out in one locked step, and later
// calls return without effect.
void Responder::answer(bool ok, Json value) const {
  if (!state_) return;
  Reply reply;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->answered) return;
    state_->answered = true;
    reply = std::move(state_->reply);
  }
  // Called after the lock is released, so a reply that calls answered() or answer() on the same
  // state does not deadlock.
  if (reply) reply(ok, std::move(value));
}

void Responder::resolve(Json value) const { answer(true, std::move(value)); }

void Responder::reject(Json error) const { answer(false, std::move(error)); }

// Without a state there is nothing left to answer, so this reports true, in line with answer()
// doing nothing then.
bool Responder::answered() const {
  if (!state_) return true;
  std::lock_guard lock(state_->mutex);
  return state_->answered;
}

// Counts open brackets without parsing, so deep input can be refused before a parser sees it. With
// limit 2, "[[1]]" gives false, while "[[[1]]]" gives true at the third bracket. It does not check
// that the text is valid JSON or that bracket kinds pair up.
bool json_nesting_exceeds(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      // The character after a backslash is passed over, so an escaped quote does not end the
      // string and brackets after it stay uncounted.
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        if (++depth > limit) return true;
        break;
      case ']':
      case '}':
        // The depth is unsigned; a stray closing bracket at depth 0 would otherwise wrap it to a
        // huge value.
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return false;
}

std::string Invocation::arg_error(const char* key, const std::string& why) const {
  return "invalid args `" + std::string(key) + "` for command `" + command + "`: " + why;
}

namespace {

// The pointer leads into args and holds only while args is unchanged. Null stands for both a
// missing key and arguments that are no object; missing_or_not_object() tells the two apart for
// the message.
const Json* find_arg(const Json& args, const char* key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  if (it == args.end()) return nullptr;
  return &*it;
}

std::string missing_or_not_object(const Json& args, const char* key) {
  if (!args.is_object()) return "the arguments are not an object";
  return "command is missing required key " + std::string(key);
}

}  // namespace

std::expected<std::string, std::string> Invocation::string_arg(const char* key) const {
  const Json* v = find_arg(args, key);
  if (!v) return std::unexpected(arg_error(key, missing_or_not_object(args, key)));
  if (!v->is_string()) return std::unexpected(arg_error(key, "expected a string"));
  return v->get<std::string>();
}

std::expected<bool, std::string> Invocation::bool_arg(const char* key) const {
  const Json* v = find_arg(args, key);
  if (!v) return std::unexpected(arg_error(key, missing_or_not_object(args, key)));
  if (!v->is_boolean()) return std::unexpected(arg_error(key, "expected a boolean"));
  return v->get<bool>();
}

std::expected<std::uint32_t, std::string> Invocation::u32_arg(const char* key) const {
  const Json* v = find_arg(args, key);
  if (!v) return std::unexpected(arg_error(key, missing_or_not_object(args, key)));
  // The range is tested on 64 bits before narrowing, so 4294967296 is refused instead of turning
  // into 0.
  if (v->is_number_unsigned() &&
      v->get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()) {
    return static_cast<std::uint32_t>(v->get<std::uint64_t>());
  }
  // A Json built from a signed C++ integer is stored as signed even when it is not negative, so
  // such values need this second branch.
  if (v->is_number_integer() && v->get<std::int64_t>() >= 0 &&
      v->get<std::int64_t>() <= std::numeric_limits<std::uint32_t>::max()) {
    return static_cast<std::uint32_t>(v->get<std::int64_t>());
  }
  return std::unexpected(arg_error(key, "expected an unsigned 32-bit number"));
}

std::expected<std::optional<std::uint32_t>, std::string> Invocation::optional_u32_arg(
    const char* key) const {
  // Checked here because find_arg() returns null for a non-object too, and that would pass below
  // as an absent argument.
  if (!args.is_object()) return std::unexpected(arg_error(key, "the arguments are not an object"));
  const Json* v = find_arg(args, key);
  // An explicit null means the same as leaving the key out; a value of the wrong type is still an
  // error.
  if (!v || v->is_null()) return std::optional<std::uint32_t>{};
  auto value = u32_arg(key);
  if (!value) return std::unexpected(value.error());
  return std::optional<std::uint32_t>(*value);
}

std::expected<std::uint64_t, std::string> Invocation::u64_arg(const char* key) const {
  const Json* v = find_arg(args, key);
  if (!v) return std::unexpected(arg_error(key, missing_or_not_object(args, key)));
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  if (v->is_number_integer() && v->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(v->get<std::int64_t>());
  }
  return std::unexpected(arg_error(key, "expected an unsigned 64-bit number"));
}

std::expected<std::optional<std::uint64_t>, std::string> Invocation::optional_u64_arg(
    const char* key) const {
  if (!args.is_object()) return std::unexpected(arg_error(key, "the arguments are not an object"));
  const Json* v = find_arg(args, key);
  if (!v || v->is_null()) return std::optional<std::uint64_t>{};
  auto value = u64_arg(key);
  if (!value) return std::unexpected(value.error());
  return std::optional<std::uint64_t>(*value);
}

std::expected<Json, std::string> Invocation::json_arg(const char* key) const {
  const Json* v = find_arg(args, key);
  if (!v) return std::unexpected(arg_error(key, missing_or_not_object(args, key)));
  return *v;
}

std::expected<Channel, std::string> Invocation::channel_arg(const char* key) const {
  const Json* v = find_arg(args, key);
  if (!v) return std::unexpected(arg_error(key, missing_or_not_object(args, key)));
  if (!v->is_object()) return std::unexpected(arg_error(key, "expected a channel"));
  auto id = v->find(kChannelKey);
  // The id is read as a signed number, so one above the signed 64-bit range comes out negative and
  // is refused as well.
  if (id == v->end() || !id->is_number_integer() || id->get<std::int64_t>() < 0) {
    return std::unexpected(arg_error(key, "expected a channel"));
  }
  if (!make_channel) return std::unexpected(arg_error(key, "channels are not available here"));
  return make_channel(static_cast<std::uint64_t>(id->get<std::int64_t>()));
}

namespace {

// Walks the text and notes every object in which a key comes twice.
class DuplicateKeys final : public nlohmann::json_sax<Json> {
 public:
  std::vector<std::string> found;

  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool string(string_t&) override { return value(); }
  bool binary(binary_t&) override { return value(); }
  bool start_object(std::size_t) override { return open(true); }
  // The flag is set once however often a key repeats, so an object is reported a single time.
  bool key(string_t& k) override {
    Level& level = levels_.back();
    if (!level.keys.insert(k).second) level.duplicate = true;
    level.current = escape(k);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_array() override { return close(); }
  // Returning false stops the parse. Objects already closed stay in found; those still open at the
  // error are not added.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  struct Level {
    bool object = false;
    std::string path;
    std::set<std::string> keys;
    std::string current;  // the member being read (object) or the next index (array)
    std::size_t index = 0;
    bool duplicate = false;
  };
  // Escapes as JSON Pointer does, so that a slash inside a key is not taken for a step: "a/b"
  // becomes "a~1b".
  static std::string escape(const std::string& k) {
    std::string out;
    for (char c : k) {
      if (c == '~')
        out += "~0";
      else if (c == '/')
        out += "~1";
      else
        out += c;
    }
    return out;
  }
  // The pointer of the value that starts now, and the step to the next one.
  std::string next_path() {
    if (levels_.empty()) return "";
    Level& level = levels_.back();
    if (level.object) return level.path + "/" + level.current;
    return level.path + "/" + std::to_string(level.index++);
  }
  // A scalar needs no path, but the call must be made: it moves the index of an enclosing array on
  // to the next element.
  bool value() {
    (void)next_path();
    return true;
  }
  bool open(bool object) {
    Level level;
    level.object = object;
    // Has to come before the push, since next_path() reads the parent from the top of levels_.
    level.path = next_path();
    levels_.push_back(std::move(level));
    return true;
  }
  bool close() {
    // Objects are noted as they close, so an inner one is listed before the one around it.
    if (levels_.back().duplicate) found.push_back(levels_.back().path);
    levels_.pop_back();
    return true;
  }
  std::vector<Level> levels_;
};

}  // namespace

// Returns JSON Pointers: {"a":[{"b":1,"b":2}]} gives "/a/0", and a repeat in the outermost object
// gives the empty pointer.
std::vector<std::string> json_objects_with_duplicate_keys(std::string_view text) {
  DuplicateKeys sax;
  (void)Json::sax_parse(text, &sax);
  return sax.found;
}

}  // namespace pelu::fw
