#pragma once
// One request to the simulated Mac: a JSON object {"op": "area.verb", ...}, as a
// line on the control socket or an entry of a scenario file, and a reader of its
// fields by name and type.
//
// Thread safety: plain values; a request and its field reader belong to the thread
// that made them.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace pelu::platform::sim {

using ControlJson = nlohmann::ordered_json;

// The latest time a scenario entry may name: one day after the start.
inline constexpr std::int64_t kMaxAtMs = 24LL * 60 * 60 * 1000;

class ControlRequest {
 public:
  // Checks the outer shape: an object with a non-empty string "op" and, when
  // present, an "at_ms" that is a whole number from 0 to kMaxAtMs. Relative paths
  // in the request's fields are taken from `base_dir`.
  static std::expected<ControlRequest, std::string> from_json(ControlJson value,
                                                              std::filesystem::path base_dir = {});
  // The same for one line of text; malformed JSON is an error with its byte offset.
  static std::expected<ControlRequest, std::string> parse(std::string_view line,
                                                          std::filesystem::path base_dir = {});

  const std::string& op() const { return op_; }
  std::optional<std::int64_t> at_ms() const { return at_ms_; }
  const ControlJson& json() const { return json_; }
  const std::filesystem::path& base_dir() const { return base_dir_; }

 private:
  ControlRequest() = default;
  std::string op_;
  std::optional<std::int64_t> at_ms_;
  ControlJson json_;
  std::filesystem::path base_dir_;
};

// Reads the fields of one JSON object. Each reader returns a value in any case; the
// first failure is kept, so that a handler reads all its fields and then asks
// error() once. A field that no reader asked for is an error too ("unknown field"),
// which catches misspelt names. Optional readers take null as absent.
class ControlFields {
 public:
  // The request's own fields ("op" and "at_ms" are not the handler's).
  explicit ControlFields(const ControlRequest& request);
  // A nested object; `prefix` names it in errors ("signal.").
  ControlFields(const ControlJson& object, std::string prefix, std::filesystem::path base_dir);

  std::int64_t integer(std::string_view name,
                       std::int64_t min = std::numeric_limits<std::int64_t>::min(),
                       std::int64_t max = std::numeric_limits<std::int64_t>::max());
  std::optional<std::int64_t> optional_integer(
      std::string_view name, std::int64_t min = std::numeric_limits<std::int64_t>::min(),
      std::int64_t max = std::numeric_limits<std::int64_t>::max());
  // A finite number within [min, max].
  double number(std::string_view name, double min = -std::numeric_limits<double>::max(),
                double max = std::numeric_limits<double>::max());
  std::optional<double> optional_number(std::string_view name,
                                        double min = -std::numeric_limits<double>::max(),
                                        double max = std::numeric_limits<double>::max());
  bool boolean(std::string_view name);
  std::optional<bool> optional_boolean(std::string_view name);
  std::string string(std::string_view name);
  std::optional<std::string> optional_string(std::string_view name);
  // A string naming a file; a relative one is taken from the base folder.
  std::filesystem::path path(std::string_view name);
  // A field of any type, for readers of nested values; null when absent or null.
  const ControlJson* optional_value(std::string_view name);

  // Fails the reading with a reason of the handler's own, unless it failed before.
  void fail(std::string reason);
  const std::filesystem::path& base_dir() const { return base_dir_; }
  // The first failure, else the first field that no reader asked for.
  std::optional<std::string> error() const;

 private:
  // The field; absent (or null when optional): none, and a missing required field fails.
  const ControlJson* find(std::string_view name, bool required);
  std::optional<std::int64_t> read_integer(std::string_view name, std::int64_t min,
                                           std::int64_t max, bool required);
  std::optional<double> read_number(std::string_view name, double min, double max, bool required);
  std::optional<bool> read_boolean(std::string_view name, bool required);
  std::optional<std::string> read_string(std::string_view name, bool required);
  void type_error(std::string_view name, std::string_view expected);
  std::string full(std::string_view name) const { return prefix_ + std::string(name); }

  const ControlJson* object_;
  std::string prefix_;
  std::filesystem::path base_dir_;
  std::set<std::string, std::less<>> read_;
  std::optional<std::string> error_;
};

}  // namespace pelu::platform::sim
