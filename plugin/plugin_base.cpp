#include "plugin/plugin_base.h"

#include <locale.h>
#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "plugin/c_locale_print.h"

namespace mpc {

namespace {

// Clamp to [0, 1]; NaN becomes 0 so that readers never see it.
float clamp01(float v) {
  if (!(v >= 0.0f)) return 0.0f;
  return v > 1.0f ? 1.0f : v;
}

// Nearest integer, halves away from zero, kept inside the 32-bit range.
int32_t round_to_int(float x) {
  if (std::isnan(x)) return 0;
  const float r = std::round(x);
  if (r >= 2147483520.0f) return 2147483520;
  if (r <= -2147483648.0f) return INT32_MIN;
  return static_cast<int32_t>(r);
}

int32_t choice_count(const ParamInfo& info) { return static_cast<int32_t>(info.choices.size()); }

locale_t plain_c_locale() {
  static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return loc;
}

}  // namespace

Plugin::Plugin() = default;
Plugin::~Plugin() = default;

int32_t Plugin::add_parameter(const ParamInfo& info) {
  params_.push_back(info);
  const float v = to_normalized(info, info.default_value);
  values_.push_back(std::make_unique<std::atomic<float>>(std::isnan(v) ? 0.0f : v));
  return num_params() - 1;
}

void Plugin::add_program(const std::string& program_name, const std::vector<float>& values) {
  programs_.push_back(Program{program_name, values});
}

float Plugin::normalized_value(int32_t index) const TQ_NONBLOCKING {
  if (!valid_param(index)) return 0.0f;
  return values_[static_cast<size_t>(index)]->load(std::memory_order_relaxed);
}

float Plugin::plain_value(int32_t index) const TQ_NONBLOCKING {
  if (!valid_param(index)) return 0.0f;
  return to_plain(params_[static_cast<size_t>(index)], normalized_value(index));
}

bool Plugin::store_normalized(int32_t index, float normalized) {
  if (!valid_param(index) || std::isnan(normalized)) return false;
  values_[static_cast<size_t>(index)]->store(clamp01(normalized), std::memory_order_relaxed);
  return true;
}

void Plugin::set_normalized(int32_t index, float normalized) {
  const float old_value = normalized_value(index);
  if (!store_normalized(index, normalized)) return;
  try {
    parameter_changed(index, plain_value(index));
  } catch (...) {
    // A change the plugin could not take is undone before the failure travels on.
    store_normalized(index, old_value);
    throw;
  }
}

void Plugin::set_plain(int32_t index, float plain) {
  if (!valid_param(index) || std::isnan(plain)) return;
  set_normalized(index, to_normalized(param_info(index), plain));
}

float Plugin::to_normalized(const ParamInfo& info, float x) {
  // NaN has no place in the range; it comes back as NaN and every store rejects it.
  if (std::isnan(x)) return x;
  const float lo = info.min;
  const float hi = info.max;
  switch (info.kind) {
    case ParamKind::Choice: {
      const int32_t n = choice_count(info);
      if (n < 2) return 0.0f;
      return clamp01(x / static_cast<float>(n - 1));
    }
    case ParamKind::Bool:
      return x >= 0.5f ? 1.0f : 0.0f;
    default:
      break;
  }
  if (hi == lo) return 0.0f;
  x = std::min(std::max(x, std::min(lo, hi)), std::max(lo, hi));
  // Kinds outside the four map like Float, as in to_plain.
  if (info.kind != ParamKind::Int && info.log && lo > 0.0f && hi > 0.0f) {
    return clamp01(std::log(x / lo) / std::log(hi / lo));
  }
  const float y = (x - lo) / (hi - lo);
  if (info.kind == ParamKind::Int || info.skew == 1.0f) return clamp01(y);
  return clamp01(std::pow(y, info.skew));
}

float Plugin::to_plain(const ParamInfo& info, float v) {
  v = clamp01(v);
  const float lo = info.min;
  const float hi = info.max;
  switch (info.kind) {
    case ParamKind::Int: {
      // Rounding must not leave the range when a bound is not a whole number.
      const float r = std::round(lo + v * (hi - lo));
      return std::min(std::max(r, std::ceil(std::min(lo, hi))), std::floor(std::max(lo, hi)));
    }
    case ParamKind::Choice: {
      const int32_t n = choice_count(info);
      if (n < 2) return 0.0f;
      const float k = std::round(v * static_cast<float>(n - 1));
      return std::min(std::max(k, 0.0f), static_cast<float>(n - 1));
    }
    case ParamKind::Bool:
      return v >= 0.5f ? 1.0f : 0.0f;
    default:
      break;
  }
  if (info.log && lo > 0.0f && hi > 0.0f) return lo * std::pow(hi / lo, v);
  if (info.skew == 1.0f) return lo + v * (hi - lo);
  return lo + (hi - lo) * std::pow(v, 1.0f / info.skew);
}

std::string Plugin::display_text(const ParamInfo& info, float x) {
  switch (info.kind) {
    case ParamKind::Int:
      return std::to_string(round_to_int(x));
    case ParamKind::Choice: {
      const int32_t n = choice_count(info);
      if (n == 0) return std::string();
      const int32_t k = std::min(std::max(round_to_int(x), 0), n - 1);
      return info.choices[static_cast<size_t>(k)];
    }
    case ParamKind::Bool:
      return x >= 0.5f ? "On" : "Off";
    default:
      break;
  }
  // "%.*f" into 64 bytes in the C locale, whatever the host's: the point stays a
  // point. A negative precision means 6 digits and a longer text is cut at 63
  // characters. A float's expansion ends within 149 decimals, so more digits than
  // that only add zeros past the cut.
  char buf[64];
  const int decimals = info.decimals < 0 ? 6 : std::min(info.decimals, 149);
  if (c_locale_snprintf(buf, sizeof(buf), "%.*f", decimals, static_cast<double>(x)) < 0) return std::string();
  // A tiny negative value shows as 0, not as -0.
  if (buf[0] == '-' && std::strspn(buf + 1, "0.") == std::strlen(buf + 1)) return buf + 1;
  return buf;
}

std::optional<float> Plugin::parse_value(const ParamInfo& info, const char* text) {
  if (!text) return std::nullopt;
  if (info.kind == ParamKind::Bool) {
    if ((text[0] == 'o' || text[0] == 'O') && text[1] == 'n' && text[2] == '\0') return 1.0f;
    if (std::strcmp(text, "Off") == 0 || std::strcmp(text, "off") == 0) return 0.0f;
  }
  if (info.kind == ParamKind::Choice) {
    for (size_t k = 0; k < info.choices.size(); ++k) {
      if (info.choices[k] == text) return static_cast<float>(k);
    }
    return std::nullopt;
  }
  // A number from the start as strtod reads it in the C locale, trailing
  // characters ignored; the host's locale must not turn "0.5" into 0.
  char* stop = nullptr;
  const locale_t c_locale = plain_c_locale();
  const double d = c_locale ? strtod_l(text, &stop, c_locale) : std::strtod(text, &stop);
  if (stop == text) return std::nullopt;
  const float x = static_cast<float>(d);
  if (!std::isfinite(x)) return std::nullopt;
  if (info.kind == ParamKind::Bool) return x >= 0.5f ? 1.0f : 0.0f;
  return x;
}

std::string Plugin::parameter_display(int32_t index) {
  if (!valid_param(index)) return std::string();
  const float plain = plain_value(index);
  std::string text;
  if (format_parameter(index, text, plain)) return text;
  return display_text(param_info(index), plain);
}

void Plugin::set_program(int32_t index) {
  if (index < 0 || index >= num_programs()) return;
  current_program_ = index;
  const Program& program = programs_[static_cast<size_t>(index)];
  const int32_t n = std::min(num_params(), static_cast<int32_t>(program.values.size()));
  const bool can_call_host = host_callback && effect;
  for (int32_t i = 0; i < n; ++i) {
    const float old_value = normalized_value(i);
    if (!store_normalized(i, to_normalized(param_info(i), program.values[static_cast<size_t>(i)]))) continue;
    const float new_value = normalized_value(i);
    parameter_changed(i, to_plain(param_info(i), new_value));
    if (new_value != old_value && can_call_host) {
      host_callback(effect, vst2::audioMasterAutomate, i, 0, nullptr, new_value);
    }
  }
  request_reset();
  if (can_call_host) host_callback(effect, vst2::audioMasterUpdateDisplay, 0, 0, nullptr, 0.0f);
}

std::string Plugin::current_program_name() const {
  if (programs_.empty()) return "Default";
  if (current_program_ < 0 || current_program_ >= num_programs()) return std::string();
  return programs_[static_cast<size_t>(current_program_)].name;
}

}  // namespace mpc
