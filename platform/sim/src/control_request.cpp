#include "pelu/platform/sim/control_request.h"

#include <cmath>

namespace pelu::platform::sim {

namespace {

// A whole JSON number (not 1.5, not 1.0 written as a fraction) that fits.
std::optional<std::int64_t> whole(const ControlJson& value) {
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    auto u = value.get<std::uint64_t>();
    if (u <= std::uint64_t(std::numeric_limits<std::int64_t>::max())) return std::int64_t(u);
  }
  return std::nullopt;
}

}  // namespace

std::expected<ControlRequest, std::string> ControlRequest::from_json(
    ControlJson value, std::filesystem::path base_dir) {
  if (!value.is_object()) return std::unexpected(std::string("a request must be a JSON object"));
  auto op = value.find("op");
  if (op == value.end()) return std::unexpected(std::string("missing field `op`"));
  if (!op->is_string()) return std::unexpected(std::string("field `op` must be a string"));
  if (op->get_ref<const std::string&>().empty())
    return std::unexpected(std::string("field `op` is empty"));
  ControlRequest r;
  r.op_ = op->get<std::string>();
  if (auto at = value.find("at_ms"); at != value.end()) {
    auto ms = whole(*at);
    if (!ms || *ms < 0 || *ms > kMaxAtMs) {
      return std::unexpected("field `at_ms` must be a whole number from 0 to " +
                             std::to_string(kMaxAtMs));
    }
    r.at_ms_ = ms;
  }
  r.json_ = std::move(value);
  r.base_dir_ = std::move(base_dir);
  return r;
}

std::expected<ControlRequest, std::string> ControlRequest::parse(std::string_view line,
                                                                 std::filesystem::path base_dir) {
  ControlJson value;
  try {
    value = ControlJson::parse(line.begin(), line.end());
  } catch (const ControlJson::parse_error& e) {
    return std::unexpected("malformed JSON at byte " + std::to_string(e.byte));
  } catch (const ControlJson::exception&) {
    // The reader's other refusal: a number beyond the range of a double (1e999).
    return std::unexpected(std::string("malformed JSON: a number out of range"));
  }
  return from_json(std::move(value), std::move(base_dir));
}

ControlFields::ControlFields(const ControlRequest& request)
    : object_(&request.json()), base_dir_(request.base_dir()) {
  read_.insert("op");
  read_.insert("at_ms");
}

ControlFields::ControlFields(const ControlJson& object, std::string prefix,
                             std::filesystem::path base_dir)
    : object_(&object), prefix_(std::move(prefix)), base_dir_(std::move(base_dir)) {}

const ControlJson* ControlFields::find(std::string_view name, bool required) {
  read_.insert(std::string(name));
  auto it = object_->find(std::string(name));
  if (it == object_->end() || (!required && it->is_null())) {
    if (required) fail("missing field `" + full(name) + "`");
    return nullptr;
  }
  return &*it;
}

void ControlFields::type_error(std::string_view name, std::string_view expected) {
  fail("field `" + full(name) + "` must be " + std::string(expected));
}

void ControlFields::fail(std::string reason) {
  if (!error_) error_ = std::move(reason);
}

std::int64_t ControlFields::integer(std::string_view name, std::int64_t min, std::int64_t max) {
  return read_integer(name, min, max, true).value_or(0);
}

std::optional<std::int64_t> ControlFields::optional_integer(std::string_view name, std::int64_t min,
                                                            std::int64_t max) {
  return read_integer(name, min, max, false);
}

std::optional<std::int64_t> ControlFields::read_integer(std::string_view name, std::int64_t min,
                                                        std::int64_t max, bool required) {
  const ControlJson* v = find(name, required);
  if (!v) return std::nullopt;
  auto n = whole(*v);
  if (!n) {
    type_error(name, "a whole number");
    return std::nullopt;
  }
  if (*n < min || *n > max) {
    type_error(name, "from " + std::to_string(min) + " to " + std::to_string(max));
    return std::nullopt;
  }
  return n;
}

double ControlFields::number(std::string_view name, double min, double max) {
  return read_number(name, min, max, true).value_or(0);
}

std::optional<double> ControlFields::optional_number(std::string_view name, double min,
                                                     double max) {
  return read_number(name, min, max, false);
}

std::optional<double> ControlFields::read_number(std::string_view name, double min, double max,
                                                 bool required) {
  const ControlJson* v = find(name, required);
  if (!v) return std::nullopt;
  if (!v->is_number()) {
    type_error(name, "a number");
    return std::nullopt;
  }
  double d = v->get<double>();
  if (!std::isfinite(d) || d < min || d > max) {
    type_error(name, "a number from " + ControlJson(min).dump() + " to " + ControlJson(max).dump());
    return std::nullopt;
  }
  return d;
}

bool ControlFields::boolean(std::string_view name) {
  return read_boolean(name, true).value_or(false);
}

std::optional<bool> ControlFields::optional_boolean(std::string_view name) {
  return read_boolean(name, false);
}

std::optional<bool> ControlFields::read_boolean(std::string_view name, bool required) {
  const ControlJson* v = find(name, required);
  if (!v) return std::nullopt;
  if (!v->is_boolean()) {
    type_error(name, "true or false");
    return std::nullopt;
  }
  return v->get<bool>();
}

std::string ControlFields::string(std::string_view name) {
  return read_string(name, true).value_or(std::string());
}

std::optional<std::string> ControlFields::optional_string(std::string_view name) {
  return read_string(name, false);
}

std::optional<std::string> ControlFields::read_string(std::string_view name, bool required) {
  const ControlJson* v = find(name, required);
  if (!v) return std::nullopt;
  if (!v->is_string()) {
    type_error(name, "a string");
    return std::nullopt;
  }
  return v->get<std::string>();
}

std::filesystem::path ControlFields::path(std::string_view name) {
  auto text = read_string(name, true);
  if (!text) return {};
  if (text->empty()) {
    type_error(name, "a file name");
    return {};
  }
  std::filesystem::path p(*text);
  if (p.is_relative() && !base_dir_.empty()) p = base_dir_ / p;
  return p;
}

const ControlJson* ControlFields::optional_value(std::string_view name) {
  return find(name, false);
}

std::optional<std::string> ControlFields::error() const {
  if (error_) return error_;
  for (const auto& [key, value] : object_->items()) {
    if (!read_.contains(key)) return "unknown field `" + full(key) + "`";
  }
  return std::nullopt;
}

}  // namespace pelu::platform::sim
