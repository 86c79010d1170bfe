/*
 * Covers how a request line is read, in two stages. Parsing judges the line as a whole: valid
 * JSON, an object, a non-empty op and an at_ms within range. A fields reader then takes typed
 * values out of the object, keeps the first failure and reports it at the end, along with fields
 * that nobody read. The larger tests are tables that pair a line with the exact error text, and
 * they share one case type.
 */
#include "pelu/platform/sim/control_request.h"

#include <gtest/gtest.h>

namespace pelu::platform::sim {
namespace {

struct ParseCase {
  const char* line;
  const char* error;  // empty: accepted
};

// Byte positions count from 1. The unclosed object is 23 bytes long, so its error is at byte 24,
// one past the end, and the 0xFF byte is the eighth of its line. The at_ms limits are inclusive,
// 86400000 being 24 hours in milliseconds. The largest case, 2^64 - 1, would turn into -1 if it
// were squeezed into a signed 64-bit integer, yet it must be refused as too large.
TEST(ControlRequest, OuterShape) {
  const ParseCase cases[] = {
      {R"({"op":"audio.processes"})", ""},
      {R"({"op":"audio.processes","at_ms":0})", ""},
      {R"({"op":"audio.processes","at_ms":86400000})", ""},
      {R"(  {"op" : "x"}  )", ""},
      {R"({"op":"audio.processes")", "malformed JSON at byte 24"},
      {"", "malformed JSON at byte 1"},
      {"garbage", "malformed JSON at byte 1"},
      {"{\"op\":\"\xff\"}", "malformed JSON at byte 8"},
      {R"({"op":"x","pid":1e999})", "malformed JSON: a number out of range"},
      {R"(888e88888)", "malformed JSON: a number out of range"},
      {R"([1,2])", "a request must be a JSON object"},
      {R"("audio.processes")", "a request must be a JSON object"},
      {R"(null)", "a request must be a JSON object"},
      {R"({})", "missing field `op`"},
      {R"({"op":5})", "field `op` must be a string"},
      {R"({"op":null})", "field `op` must be a string"},
      {R"({"op":""})", "field `op` is empty"},
      {R"({"op":"x","at_ms":-1})", "field `at_ms` must be a whole number from 0 to 86400000"},
      {R"({"op":"x","at_ms":1.5})", "field `at_ms` must be a whole number from 0 to 86400000"},
      {R"({"op":"x","at_ms":"5"})", "field `at_ms` must be a whole number from 0 to 86400000"},
      {R"({"op":"x","at_ms":86400001})", "field `at_ms` must be a whole number from 0 to 86400000"},
      {R"({"op":"x","at_ms":18446744073709551615})",
       "field `at_ms` must be a whole number from 0 to 86400000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto r = ControlRequest::parse(c.line);
    if (*c.error == 0) {
      // The streamed error is evaluated only when the assertion fails, which is when there is an
      // error to read.
      ASSERT_TRUE(r.has_value()) << r.error();
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), c.error);
    }
  }
  // Parsing does not ask whether the op exists; "a.b" is accepted, and the fields it does not
  // interpret stay reachable through json().
  auto r = ControlRequest::parse(R"({"op":"a.b","at_ms":250,"pid":3})", "/base");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->op(), "a.b");
  EXPECT_EQ(r->at_ms(), 250);
  EXPECT_EQ(r->base_dir(), "/base");
  EXPECT_EQ(r->json()["pid"], 3);
}

// What a handler reading {pid: integer 1..10, name?: string, on?: bool, gain?: number}
// says to each request.
std::string read_fields(const char* line) {
  auto r = ControlRequest::parse(line, "/scenarios");
  if (!r) return "parse: " + r.error();
  // Neither `op` nor `at_ms` is read below, yet requests holding them pass: they are not reported
  // as unknown fields.
  ControlFields f(*r);
  // The values are dropped because only the error matters here. The order of the reads decides
  // which failure is first, so with pid "x" and name 7 the message is about pid.
  f.integer("pid", 1, 10);
  f.optional_string("name");
  f.optional_boolean("on");
  f.optional_number("gain", 0, 2);
  // Must follow all the reads, or optional fields still to be read would count as unknown.
  return f.error().value_or("");
}

// Null stands for an absent optional field but is a type error for the required pid. The JSON type
// counts, not the value, so 3.0 is no whole number. Limits are inclusive: pid 10 and gain 2 pass,
// 11 and 2.5 do not. A pid of twenty nines is beyond 64 bits and gets the type error instead of
// the range error.
TEST(ControlFields, TypesRangesMissingAndUnknownFields) {
  const ParseCase cases[] = {
      {R"({"op":"t","pid":3})", ""},
      {R"({"op":"t","pid":3,"at_ms":10})", ""},
      {R"({"op":"t","pid":3,"name":"a","on":true,"gain":1.5})", ""},
      {R"({"op":"t","pid":3,"name":null,"on":null,"gain":null})", ""},
      {R"({"op":"t","pid":10,"gain":2})", ""},
      {R"({"op":"t"})", "missing field `pid`"},
      {R"({"op":"t","pid":null})", "field `pid` must be a whole number"},
      {R"({"op":"t","pid":"3"})", "field `pid` must be a whole number"},
      {R"({"op":"t","pid":3.0})", "field `pid` must be a whole number"},
      {R"({"op":"t","pid":true})", "field `pid` must be a whole number"},
      {R"({"op":"t","pid":0})", "field `pid` must be from 1 to 10"},
      {R"({"op":"t","pid":11})", "field `pid` must be from 1 to 10"},
      {R"({"op":"t","pid":99999999999999999999})", "field `pid` must be a whole number"},
      {R"({"op":"t","pid":3,"name":7})", "field `name` must be a string"},
      {R"({"op":"t","pid":3,"on":"yes"})", "field `on` must be true or false"},
      {R"({"op":"t","pid":3,"gain":"1"})", "field `gain` must be a number"},
      {R"({"op":"t","pid":3,"gain":2.5})", "field `gain` must be a number from 0.0 to 2.0"},
      {R"({"op":"t","pid":3,"pdi":4})", "unknown field `pdi`"},
      // The first failure is the one reported.
      {R"({"op":"t","pid":"x","name":7})", "field `pid` must be a whole number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(read_fields(c.line), c.error);
  }
}

TEST(ControlFields, PathsAreTakenFromTheBaseFolder) {
  auto r = ControlRequest::parse(R"({"op":"t","a":"x.wav","b":"/abs/y.wav"})", "/scenarios");
  ASSERT_TRUE(r);
  ControlFields f(*r);
  // A relative name is joined to the request's base folder, while an absolute one is left as it
  // is.
  EXPECT_EQ(f.path("a"), "/scenarios/x.wav");
  EXPECT_EQ(f.path("b"), "/abs/y.wav");
  EXPECT_FALSE(f.error());
  auto empty = ControlRequest::parse(R"({"op":"t","c":""})");
  ControlFields g(*empty);
  // An empty name is refused; joined to a base it would otherwise name the folder itself.
  g.path("c");
  EXPECT_EQ(g.error(), "field `c` must be a file name");
}

TEST(ControlFields, NestedObjectsNameTheirPrefix) {
  ControlJson inner = {{"hz", "x"}};
  // The prefix is only for messages: the object is searched for "hz", and the error names
  // "signal.hz".
  ControlFields f(inner, "signal.", {});
  f.number("hz");
  EXPECT_EQ(f.error(), "field `signal.hz` must be a number");
  ControlJson extra = {{"hz", 1}, {"amp", 1}};
  ControlFields g(extra, "signal.", {});
  g.number("hz");
  EXPECT_EQ(g.error(), "unknown field `signal.amp`");
}

}  // namespace
}  // namespace pelu::platform::sim
