#include "scenario/scenario.h"

#include <nlohmann/json.hpp>

#include "common/excerpt.h"
#include "common/number_text.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <set>
#include <utility>

namespace sim {

namespace {

using nlohmann::json;
namespace common = tova::common;

// Far beyond any run, and well inside the picosecond clock's 2^64 (about 213 days).
constexpr double kLatestEventS = 1.0e6;

using NumberRule = common::RealRule;
using common::range_text;

constexpr NumberRule kSeconds{"a number of seconds", 0.0, kLatestEventS};
constexpr NumberRule kRunSeconds{"a number of seconds", 0.0, kLatestEventS, true};
constexpr NumberRule kDuration{"a number of seconds", 0.0, kLatestEventS, true};
constexpr NumberRule kAmplitude{"an amplitude in g", 0.0, 100.0};
constexpr NumberRule kGravity{"an acceleration in g", -100.0, 100.0};
constexpr NumberRule kFrequency{"a frequency in Hz", 0.0, 10000.0};
constexpr NumberRule kPositiveFrequency{"a frequency in Hz", 0.0, 10000.0, true};
constexpr NumberRule kShare{"a share", 0.0, 1.0, true};
constexpr NumberRule kFactor{"a factor", 0.0, 100.0};
constexpr NumberRule kCoupling{"a factor", 0.0, 10.0};
constexpr NumberRule kImpulseRate{"a number of impulses per revolution", 0.0, 100.0, true};

// A field name as a path shows it: cut, so that a hostile key of a megabyte makes a short message.
std::string child_path(const std::string &path, std::string_view key) {
  const std::string shown = common::cut_to(key, common::kExcerptBytes);
  return path.empty() ? shown : path + "." + shown;
}

std::string element_path(const std::string &path, std::size_t index) {
  return path + "[" + std::to_string(index) + "]";
}

class Problems {
 public:
  explicit Problems(const std::string &origin) : origin_(origin) {}

  [[noreturn]] void fail(const std::string &path, const std::string &problem) const {
    std::string where = path.empty() ? "" : path + ": ";
    throw ScenarioError("scenario " + origin_ + ": " + where + problem);
  }

 private:
  const std::string &origin_;
};

// A scenario nests four levels at most (events, an event, a list in it); far deeper is not a
// scenario, and refusing it early bounds what the parse holds per level.
constexpr int kDeepestNesting = 32;

// Where the parse stands: one entry per open object or list, holding what that level needs
// (its last key, the keys seen, the next index) and not its path, which is built only for a
// message: memory grows with the text, not with the square of its depth.
class ParsePosition {
 public:
  void open(bool is_array) { levels_.push_back({is_array, 0, false, {}, {}}); }
  void close() {
    levels_.pop_back();
    advance();
  }
  // A value ended: inside a list, the next one takes the next index.
  void advance() {
    if (!levels_.empty() && levels_.back().is_array) ++levels_.back().next_index;
  }
  // False when the key was already there.
  bool key(std::string name) {
    Level &level = levels_.back();
    level.key = name;
    level.has_key = true;
    return level.keys.insert(std::move(name)).second;
  }
  std::size_t depth() const { return levels_.size(); }

  // The path of the value being read now ("events[2].at"), or of the last key read.
  std::string path() const {
    std::string text;
    for (const Level &level : levels_) {
      if (level.is_array) {
        text = element_path(text, level.next_index);
      } else if (level.has_key) {
        text = child_path(text, level.key);
      }
    }
    return common::cut_to(text, kLongestPathShown);
  }

 private:
  static constexpr std::size_t kLongestPathShown = 200;
  struct Level {
    bool is_array;
    std::size_t next_index;
    bool has_key;
    std::string key;
    std::set<std::string> keys;
  };
  std::vector<Level> levels_;
};

// nlohmann keeps the last of two equal keys without a word; in a scenario that is a typing
// slip that would silently drop a setting, so the parser callback refuses it, with its path.
// It also refuses nesting beyond kDeepestNesting. The position is shared with the caller,
// which names the field of a number the parser itself refuses.
class ParseGuard {
 public:
  ParseGuard(const Problems &problems, ParsePosition &position) : problems_(problems), position_(position) {}

  bool operator()(int /*depth*/, json::parse_event_t event, json &parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
      case json::parse_event_t::array_start:
        if (position_.depth() >= kDeepestNesting) {
          problems_.fail(position_.path(), "nested deeper than " + std::to_string(kDeepestNesting) +
                                               " levels; a scenario needs four at most");
        }
        position_.open(event == json::parse_event_t::array_start);
        break;
      case json::parse_event_t::object_end:
      case json::parse_event_t::array_end:
        position_.close();
        break;
      case json::parse_event_t::key:
        if (!position_.key(parsed.get<std::string>())) problems_.fail(position_.path(), "the field appears twice");
        break;
      case json::parse_event_t::value:
        position_.advance();
        break;
    }
    return true;
  }

 private:
  const Problems &problems_;
  ParsePosition &position_;
};

// One JSON object being read: every field taken is remembered, and finish() refuses the rest.
class ObjectReader {
 public:
  ObjectReader(const json &value, std::string path, const Problems &problems)
      : value_(value), path_(std::move(path)), problems_(problems) {
    if (!value_.is_object()) problems_.fail(path_, "expected an object of named fields");
  }

  const std::string &path() const { return path_; }
  const Problems &problems() const { return problems_; }

  const json *find(std::string_view key) {
    auto it = value_.find(std::string(key));
    if (it == value_.end()) return nullptr;
    taken_.insert(std::string(key));
    return &*it;
  }

  const json &require(std::string_view key) {
    const json *field = find(key);
    if (field == nullptr) problems_.fail(child_path(path_, key), "missing");
    return *field;
  }

  double number(std::string_view key, const NumberRule &rule) { return to_number(require(key), key, rule); }

  double number_or(std::string_view key, const NumberRule &rule, double fallback) {
    const json *field = find(key);
    return field == nullptr ? fallback : to_number(*field, key, rule);
  }

  std::optional<double> optional_number(std::string_view key, const NumberRule &rule) {
    const json *field = find(key);
    if (field == nullptr) return std::nullopt;
    return to_number(*field, key, rule);
  }

  std::string text(std::string_view key) {
    const json &field = require(key);
    if (!field.is_string()) problems_.fail(child_path(path_, key), "expected a string");
    return field.get<std::string>();
  }

  void finish() const {
    for (auto it = value_.begin(); it != value_.end(); ++it) {
      if (!taken_.contains(it.key())) problems_.fail(child_path(path_, it.key()), "unknown field");
    }
  }

 private:
  double to_number(const json &field, std::string_view key, const NumberRule &rule) const {
    std::string where = child_path(path_, key);
    if (!field.is_number()) problems_.fail(where, std::string("expected ") + rule.what);
    double value = field.get<double>();
    if (!common::within(rule, value)) {
      problems_.fail(where, std::string("expected ") + rule.what + " " + range_text(rule) + ", not " +
                                field.dump());
    }
    return value;
  }

  const json &value_;
  std::string path_;
  const Problems &problems_;
  std::set<std::string> taken_;
};

Axis read_axis(ObjectReader &object, std::string_view key, Axis fallback) {
  const json *field = object.find(key);
  if (field == nullptr) return fallback;
  if (field->is_string()) {
    const std::string name = field->get<std::string>();
    if (name == "x") return Axis::kX;
    if (name == "y") return Axis::kY;
    if (name == "z") return Axis::kZ;
  }
  object.problems().fail(child_path(object.path(), key), "expected one of \"x\", \"y\", \"z\"");
}

unsigned read_blade_count(ObjectReader &object, unsigned fallback) {
  const json *field = object.find("blade_count");
  if (field == nullptr) return fallback;
  if (!field->is_number_integer() || field->get<int64_t>() < 1 || field->get<int64_t>() > 100) {
    object.problems().fail(child_path(object.path(), "blade_count"), "expected a whole number from 1 to 100");
  }
  return static_cast<unsigned>(field->get<int64_t>());
}

std::vector<double> read_harmonics(ObjectReader &object, std::vector<double> fallback) {
  const json *field = object.find("harmonics_g");
  if (field == nullptr) return fallback;
  std::string path = child_path(object.path(), "harmonics_g");
  if (!field->is_array()) object.problems().fail(path, "expected a list of amplitudes in g, one per harmonic");
  std::vector<double> harmonics;
  for (std::size_t k = 0; k < field->size(); ++k) {
    const json &amplitude = (*field)[k];
    double value = amplitude.is_number() ? amplitude.get<double>() : -1.0;
    if (!common::within(kAmplitude, value)) {
      object.problems().fail(element_path(path, k),
                             std::string("expected ") + kAmplitude.what + " " + range_text(kAmplitude));
    }
    harmonics.push_back(value);
  }
  return harmonics;
}

ScenarioFan read_fan(const json *value, const Problems &problems) {
  ScenarioFan result;
  if (value == nullptr) return result;
  ObjectReader object(*value, "fan", problems);
  FanParameters &fan = result.fan;
  fan.rotation_hz = object.number_or("rotation_hz", kFrequency, fan.rotation_hz);
  fan.harmonic_g = read_harmonics(object, fan.harmonic_g);
  fan.blade_count = read_blade_count(object, fan.blade_count);
  fan.blade_pass_g = object.number_or("blade_pass_g", kAmplitude, fan.blade_pass_g);
  fan.axial_coupling = object.number_or("axial_coupling", kCoupling, fan.axial_coupling);
  fan.noise_rms_g = object.number_or("noise_g", kAmplitude, fan.noise_rms_g);
  fan.shaft_axis = read_axis(object, "shaft_axis", fan.shaft_axis);
  fan.gravity_axis = read_axis(object, "gravity_axis", fan.gravity_axis);
  fan.gravity_g = object.number_or("gravity_g", kGravity, fan.gravity_g);
  result.background_noise_g = object.number_or("background_noise_g", kAmplitude, result.background_noise_g);
  object.finish();
  return result;
}

uint8_t read_identity(ObjectReader &object) {
  const json &field = object.require("identity");
  constexpr const char *kExpected = "expected a byte: a whole number from 0 to 255 or a string such as \"0x6b\"";
  int64_t value = -1;
  if (field.is_number_integer()) {
    value = field.get<int64_t>();
  } else if (field.is_string()) {
    const std::string text = field.get<std::string>();
    if (text.size() > 2 && text.size() <= 4 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') &&
        std::all_of(text.begin() + 2, text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); })) {
      value = std::stoll(text.substr(2), nullptr, 16);
    }
  }
  if (value < 0 || value > 255) object.problems().fail(child_path(object.path(), "identity"), kExpected);
  return static_cast<uint8_t>(value);
}

MechanicalFaultKind read_mechanical(const std::string &type, ObjectReader &event) {
  if (type == "imbalance") return Imbalance{event.number("amplitude_g", kAmplitude)};
  if (type == "misalignment") return Misalignment{event.number("amplitude_g", kAmplitude)};
  if (type == "bearing_wear") {
    BearingWear wear{};
    wear.impulse_g = event.number("impulse_g", kAmplitude);
    wear.impulses_per_revolution = event.number("impulses_per_revolution", kImpulseRate);
    wear.resonance_hz = event.number("resonance_hz", kPositiveFrequency);
    wear.ring_s = event.number("ring_s", kDuration);
    return wear;
  }
  if (type == "blade_damage") {
    return BladeDamage{event.number("speed_factor", kShare), event.number("blade_pass_factor", kFactor)};
  }
  if (type == "fan_stopped") return FanStopped{};
  return LooseMounting{event.number("impact_g", kAmplitude), event.number("subharmonic_g", kAmplitude)};
}

struct BoardEventType {
  const char *name;
  BoardEventKind kind;
  bool has_duration;
};

constexpr BoardEventType kBoardEventTypes[] = {
    {"sensor_silent", BoardEventKind::kSensorSilent, true},
    {"sensor_frozen", BoardEventKind::kSensorFrozen, true},
    {"sensor_saturated", BoardEventKind::kSensorSaturated, true},
    {"sensor_identity", BoardEventKind::kSensorIdentity, false},
    {"stuck_bus", BoardEventKind::kStuckBus, true},
    {"uart_busy", BoardEventKind::kUartBusy, true},
    {"button_press", BoardEventKind::kButtonPress, true},
    {"reset", BoardEventKind::kReset, false},
};

constexpr const char *kMechanicalTypes[] = {"imbalance",    "misalignment",  "bearing_wear",
                                            "blade_damage", "fan_stopped",   "loose_mounting"};

static_assert(std::size(kMechanicalTypes) == std::variant_size_v<MechanicalFaultKind>,
              "one name per mechanical fault, in the variant's order");

constexpr double kButtonHoldS = 0.1;

std::string all_type_names() {
  std::string names;
  auto add = [&names](const char *name) { names += (names.empty() ? "" : ", ") + std::string(name); };
  for (const char *name : kMechanicalTypes) add(name);
  for (const BoardEventType &type : kBoardEventTypes) add(type.name);
  return names;
}

void read_event(const json &value, const std::string &path, const Problems &problems, Scenario &scenario) {
  ObjectReader event(value, path, problems);
  const json &type_field = event.require("type");
  const std::string type = type_field.is_string() ? type_field.get<std::string>() : "";
  double at_s = event.number("at", kSeconds);

  if (std::find(std::begin(kMechanicalTypes), std::end(kMechanicalTypes), type) != std::end(kMechanicalTypes)) {
    double ramp_s = event.number_or("ramp", kSeconds, 0.0);
    scenario.faults.push_back({at_s, ramp_s, read_mechanical(type, event)});
    event.finish();
    return;
  }
  for (const BoardEventType &board_type : kBoardEventTypes) {
    if (type != board_type.name) continue;
    BoardEvent board_event{board_type.kind, at_s, std::nullopt};
    if (board_type.has_duration) board_event.duration_s = event.optional_number("duration", kDuration);
    if (board_type.kind == BoardEventKind::kButtonPress && !board_event.duration_s) {
      board_event.duration_s = kButtonHoldS;
    }
    if (board_type.kind == BoardEventKind::kSensorIdentity) board_event.identity = read_identity(event);
    scenario.board_events.push_back(board_event);
    event.finish();
    return;
  }
  problems.fail(child_path(path, "type"), "expected one of " + all_type_names());
}

// The JSON library's message without its "[json.exception.parse_error.101] " tag, cut: it
// quotes the last token read, which may be a whole megabyte-long string.
std::string library_message(const json::exception &error) {
  std::string_view text = error.what();
  if (const std::size_t tag_end = text.find("] "); text.starts_with("[json.exception.") && tag_end != text.npos) {
    text.remove_prefix(tag_end + 2);
  }
  return common::cut_to(text, 200);
}

}  // namespace

std::optional<double> Scenario::first_event_s() const {
  std::optional<double> first;
  auto consider = [&first](double at_s) { first = first ? std::min(*first, at_s) : at_s; };
  for (const MechanicalFault &fault : faults) consider(fault.at_s);
  for (const BoardEvent &event : board_events) consider(event.at_s);
  return first;
}

Scenario parse_scenario(std::string_view json_text, const std::string &origin) {
  Problems problems(origin);
  ParsePosition position;
  json document;
  try {
    document = json::parse(json_text, ParseGuard(problems, position));
  } catch (const json::out_of_range &) {
    // The one number a double cannot hold (1e400): the parser refuses it before any field does.
    problems.fail(position.path(), "a number beyond the range of numbers (about 1.8e308)");
  } catch (const json::exception &error) {
    problems.fail(position.path(), "not valid JSON: " + library_message(error));
  }

  ObjectReader top(document, "", problems);
  Scenario scenario{};
  scenario.description = top.text("description");
  if (scenario.description.empty() || scenario.description.find_first_of("\r\n") != std::string::npos) {
    problems.fail("description", "expected one line of text");
  }
  scenario.seconds = top.number("seconds", kRunSeconds);
  scenario.fan = read_fan(top.find("fan"), problems);
  if (const json *events = top.find("events")) {
    if (!events->is_array()) problems.fail("events", "expected a list of events");
    for (std::size_t i = 0; i < events->size(); ++i) {
      read_event((*events)[i], element_path("events", i), problems, scenario);
    }
  }
  top.finish();
  return scenario;
}

const char *event_type_name(const MechanicalFaultKind &kind) { return kMechanicalTypes[kind.index()]; }

const char *event_type_name(BoardEventKind kind) {
  for (const BoardEventType &type : kBoardEventTypes) {
    if (type.kind == kind) return type.name;
  }
  return "unknown";
}

}  // namespace sim
