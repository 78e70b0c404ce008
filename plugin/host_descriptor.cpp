// The host descriptor and bulk parameter requests ('MPcs') of mpc::Plugin.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "plugin/c_locale_print.h"
#include "plugin/plugin_base.h"

namespace mpc {

namespace {

enum : int32_t { kDescriptor = 1, kBulkSet = 2, kBulkGet = 3 };

// "%.9g" of the value as a double, with a point whatever the locale.
void put_number(std::string& out, double v) {
  char buf[64];
  const int n = c_locale_snprintf(buf, sizeof(buf), "%.9g", v);
  // The print call returns the length it wanted, which may exceed the buffer, so the count is
  // capped at the 63 characters that fit.
  if (n > 0) out.append(buf, std::min<size_t>(static_cast<size_t>(n), sizeof(buf) - 1));
}

// Writes a JSON string. Bytes from 0x80 up pass through unchanged, which keeps UTF-8 text intact.
void put_text(std::string& out, const std::string& text) {
  out += '"';
  for (const char ch : text) {
    // Where char is signed, a UTF-8 byte would be negative and wrongly fall into the control
    // character branch below.
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof(buf), "\\u%04x", static_cast<unsigned>(c));
      out += buf;
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\\') {
      out += "\\\\";
    } else {
      out += ch;
    }
  }
  out += '"';
}

void put_flag(std::string& out, bool v) { out += v ? "true" : "false"; }

const char* kind_name(ParamKind kind) {
  switch (kind) {
    case ParamKind::Int:
      return "int";
    case ParamKind::Bool:
      return "bool";
    case ParamKind::Choice:
      return "choice";
    default:
      return "float";
  }
}

}  // namespace

// Answers by kind: the text length for the descriptor, the parameter count for the bulk requests,
// and 0 for a null pointer or an unknown kind.
int32_t Plugin::mpcs_request(int32_t kind, void* ptr) {
  if (!ptr) return 0;
  switch (kind) {
    case kDescriptor: {
      // The text is built in a member because the caller receives a pointer into it. That pointer
      // holds only until the next descriptor request rewrites the string.
      std::string& d = descriptor_;
      d.clear();
      d += "{\"sdkTools\":1,\"name\":";
      put_text(d, name);
      d += ",\"vendor\":";
      put_text(d, vendor);
      d += ",\"uniqueId\":";
      // Printed as an unsigned integer, since the nine digits of put_number would round a large id
      // such as 4294967295.
      d += std::to_string(static_cast<uint32_t>(unique_id));
      d += ",\"version\":";
      put_number(d, version);
      d += ",\"isInstrument\":";
      put_flag(d, is_instrument);
      d += ",\"mpe\":";
      put_flag(d, has_mpe());
      d += ",\"numInputs\":";
      put_number(d, num_inputs);
      d += ",\"numOutputs\":";
      put_number(d, num_outputs);
      d += ",\"params\":[";
      // The index written here is also the parameter's position in both bulk requests.
      for (int32_t i = 0; i < num_params(); ++i) {
        const ParamInfo& p = param_info(i);
        if (i > 0) d += ',';
        d += "{\"index\":";
        put_number(d, i);
        d += ",\"id\":";
        put_text(d, p.id);
        d += ",\"name\":";
        put_text(d, p.name);
        d += ",\"unit\":";
        put_text(d, p.unit);
        d += ",\"kind\":\"";
        d += kind_name(p.kind);
        d += "\",\"min\":";
        put_number(d, p.min);
        d += ",\"max\":";
        put_number(d, p.max);
        d += ",\"default\":";
        put_number(d, p.default_value);
        d += ",\"skew\":";
        put_number(d, p.skew);
        d += ",\"log\":";
        put_flag(d, p.log);
        d += ",\"decimals\":";
        put_number(d, p.decimals);
        d += ",\"choices\":[";
        for (size_t k = 0; k < p.choices.size(); ++k) {
          if (k > 0) d += ',';
          put_text(d, p.choices[k]);
        }
        d += "]}";
      }
      d += "],\"programs\":[";
      for (size_t k = 0; k < programs().size(); ++k) {
        const Program& program = programs()[k];
        if (k > 0) d += ',';
        d += "{\"name\":";
        put_text(d, program.name);
        d += ",\"values\":[";
        for (size_t v = 0; v < program.values.size(); ++v) {
          if (v > 0) d += ',';
          put_number(d, program.values[v]);
        }
        d += "]}";
      }
      d += "]}";
      *static_cast<const char**>(ptr) = d.c_str();
      return static_cast<int32_t>(d.size());
    }
    case kBulkSet: {
      int32_t count;
      // The block is an int32 count followed by that many floats. It is copied out bytewise, so
      // ptr needs no particular alignment.
      std::memcpy(&count, ptr, sizeof(count));
      // A count that differs from the parameter list is refused before any value is applied.
      if (count != num_params()) return 0;
      const auto* values = static_cast<const uint8_t*>(ptr) + sizeof(int32_t);
      for (int32_t i = 0; i < count; ++i) {
        float v;
        std::memcpy(&v, values + sizeof(float) * static_cast<size_t>(i), sizeof(v));
        // A value that is not a number keeps the parameter as it is.
        if (std::isfinite(v)) set_plain(i, v);
      }
      // Asked for once, after the whole set is in place. The count returned includes values that
      // were skipped.
      request_reset();
      return count;
    }
    case kBulkGet: {
      // Unlike the set request, the output has no leading count: the floats start at ptr, and the
      // caller must provide room for num_params() of them.
      auto* out = static_cast<uint8_t*>(ptr);
      for (int32_t i = 0; i < num_params(); ++i) {
        const float v = plain_value(i);
        std::memcpy(out + sizeof(float) * static_cast<size_t>(i), &v, sizeof(v));
      }
      return num_params();
    }
    default:
      return 0;
  }
}

}  // namespace mpc
