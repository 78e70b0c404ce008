// What the host saves and asks: the chunk bytes, the extra state, the descriptor
// JSON, the bulk requests and the MIDI queue.
#include <gtest/gtest.h>

#include <cstddef>

#include <atomic>
#include <clocale>
#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "plugin/parameter_table.h"
#include "tests/plugin/host_fixture.h"

namespace {

using mpc::VelloxTonequarry;
using tq::test::bare_plugin;
using tq::test::scratch_dir;
using tq::test::touch;
using Bytes = std::vector<uint8_t>;

// Writes the lowest byte first by shifting, so the chunk is little-endian whatever the byte order
// of the machine running the test.
void put_u32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// Copies the bit pattern instead of converting the number, so NaN and infinity reach the chunk as
// they are and exact comparisons hold after reading back.
void put_f32(Bytes& b, float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  put_u32(b, u);
}
float f32_at(const Bytes& b, size_t p) {
  // The top byte is widened to unsigned before its shift: as a plain int, a value of 128 or more
  // shifted by 24 would run into the sign bit. The lower three bytes fit in an int.
  uint32_t u = b[p] | b[p + 1] << 8 | b[p + 2] << 16 | static_cast<uint32_t>(b[p + 3]) << 24;
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}
// The fixed 12 bytes that open a chunk: four magic bytes, the version at offset 4 and the entry
// count at offset 8. The count is written as given and not checked against the entries a test
// appends, which is how mismatched chunks are built.
Bytes header(uint32_t version, uint32_t count) {
  Bytes b{'M', 'P', 'C', 'P'};
  put_u32(b, version);
  put_u32(b, count);
  return b;
}
// One entry is a length byte, the id without a terminator, the plain value and, when stored is not
// null, the normalised value. A null stored gives the version 1 layout, four bytes shorter. The
// length is a single byte, so ids passed here must stay within 255 bytes.
void put_entry(Bytes& b, const std::string& id, float plain, const float* stored) {
  b.push_back(static_cast<uint8_t>(id.size()));
  b.insert(b.end(), id.begin(), id.end());
  put_f32(b, plain);
  if (stored) put_f32(b, *stored);
}

// A plugin folder with two models and two cabinet IRs.
std::string content_folder(const std::string& name) {
  const std::string dir = scratch_dir(name);
  // In the plugin's lists these become models 0 (A2 Lead) and 1 (Zed), and cabinets 1 (Greenback)
  // and 2 (Marshall), because cabinet 0 is Off. Tests below rely on these indices, so a file that
  // sorts between them would shift the expected values.
  for (const char* f : {"Content/Models/A2 Lead.nam", "Content/Models/Zed.nam", "Content/IRs/Greenback.wav",
                        "Content/IRs/Marshall 4x12 V30.wav"})
    touch(dir + "/" + f);
  return dir;
}

TEST(HostChunk, BytesOfAFreshPluginWithoutContent) {
  auto p = bare_plugin("chunk_bytes");
  const Bytes c = p->get_chunk();
  // 12 header bytes, 836 - 12 = 824 bytes for the 54 entries, a 4-byte extra length and 6 bytes of
  // extra text. Adding a parameter or changing the length of an id moves this total and the fixed
  // offsets below.
  ASSERT_EQ(c.size(), 846u);
  EXPECT_EQ(Bytes(c.begin(), c.begin() + 12), header(2, 54));
  size_t pos = 12;
  // Walks the entries in parameter order. Each one advances pos by 1 + id length + 8, so one wrong
  // length would derail every later comparison; hence the ASSERT on the length byte.
  for (int32_t i = 0; i < mpc::kNumParams; ++i) {
    const std::string& id = p->param_info(i).id;
    ASSERT_EQ(c[pos], id.size());
    EXPECT_EQ(std::string(c.begin() + pos + 1, c.begin() + pos + 1 + id.size()), id);
    pos += 1 + id.size();
    EXPECT_EQ(f32_at(c, pos), p->plain_value(i)) << id;
    EXPECT_EQ(f32_at(c, pos + 4), p->normalized_value(i)) << id;
    pos += 8;
  }
  EXPECT_EQ(pos, 836u);
  // Low byte of the extra length, which fills bytes 836 to 839. Without content both names are
  // empty, leaving just the two prefixes and their newlines.
  EXPECT_EQ(c[836], 6);
  EXPECT_EQ(std::string(c.begin() + 840, c.end()), "M=\nC=\n");
}

TEST(HostChunk, RoundTripRestoresEveryValueAndRepeatsByteForByte) {
  const std::string dir = content_folder("chunk_round");
  // Both plugins read the same folder, since the extra state stores file names and must resolve to
  // the same indices in b as in a.
  VelloxTonequarry a(dir), b(dir);
  // Steps of 0.37 wrapped at 1 give 0.37, 0.74, 0.11 and so on, so neighbouring parameters differ
  // and an entry applied to the wrong index would show.
  for (int32_t i = 0; i < a.num_params(); ++i) a.set_normalized(i, std::fmod(0.37f * static_cast<float>(i + 1), 1.0f));
  const Bytes first = a.get_chunk();
  ASSERT_TRUE(b.set_chunk(first.data(), first.size()));
  for (int32_t i = 0; i < a.num_params(); ++i) EXPECT_EQ(b.normalized_value(i), a.normalized_value(i)) << i;
  EXPECT_EQ(b.get_chunk(), first);
}

TEST(HostChunk, EntryValuesTable) {
  struct Case {
    const char* what;
    std::string id;
    float plain;
    float stored;  // NaN: version 1 entry
    float want_normalized;
  };
  // The tolerance rows use bass, where plain 5 is normalised 0.5 on a 0 to 10 scale. The limit is
  // (5 + 1) x 0.0001 = 0.0006. A stored 0.50005 means 5.0005, off by 0.0005, and is kept; 0.50007
  // means 5.0007, off by 0.0007, so the plain value decides.
  const Case cases[] = {
      {"plain and normalised disagree: plain wins", "gate", -30.0f, 0.5f, 1.0f},
      {"normalised outside [0, 1] is ignored", "output", 0.0f, 1.2f, 24.0f / 36.0f},
      {"agreeing pair keeps the stored value", "bass", 2.5f, 0.25f, 0.25f},
      {"within (|plain| + 1) x 0.0001: stored kept", "bass", 5.0f, 0.50005f, 0.50005f},
      {"just beyond it: plain wins", "bass", 5.0f, 0.50007f, 0.5f},
      {"a non-finite plain keeps the old value", "bass", NAN, 0.9f, 0.5f},
      {"an infinite plain keeps the old value", "treble", INFINITY, 0.9f, 0.5f},
      {"a NaN normalised falls back to the plain", "middle", 8.0f, NAN, 0.8f},
  };
  for (const Case& c : cases) {
    // A new plugin for each row, so that rows expecting the old value find the default 0.5 and not
    // what an earlier row left.
    auto p = bare_plugin("chunk_entries");
    Bytes b = header(2, 1);
    put_entry(b, c.id, c.plain, &c.stored);
    put_u32(b, 0);
    ASSERT_TRUE(p->set_chunk(b.data(), b.size())) << c.what;
    const int32_t index = [&] {
      for (int32_t i = 0; i < p->num_params(); ++i)
        if (p->param_info(i).id == c.id) return i;
      return -1;
    }();
    EXPECT_FLOAT_EQ(p->normalized_value(index), c.want_normalized) << c.what;
    EXPECT_TRUE(std::isfinite(p->normalized_value(index))) << c.what;
  }
}

TEST(HostChunk, RefusalsAndAcceptances) {
  Bytes good = header(2, 1);
  const float half = 0.5f;
  put_entry(good, "bass", 5.0f, &half);
  put_u32(good, 0);
  Bytes v1 = header(1, 1);
  put_entry(v1, "bass", 7.0f, nullptr);
  Bytes v9 = header(9, 1);
  const float seven = 0.7f;
  put_entry(v9, "bass", 7.0f, &seven);
  // The unknown entry comes first, so bass reaches 7 only if the reader steps over exactly that
  // entry's bytes and carries on.
  Bytes unknown = header(2, 2);
  put_entry(unknown, "no_such_id", 1.0f, &half);
  put_entry(unknown, "bass", 7.0f, &seven);
  Bytes wrong_magic = good;
  wrong_magic[3] = 'X';
  Bytes truncated = good;
  // The full chunk is 29 bytes: 12 header, 13 entry, 4 extra length. Cutting 6 leaves 23, so two
  // of the four bytes of the normalised value at offset 21 remain.
  truncated.resize(good.size() - 6);  // inside the entry's normalised value
  const Bytes empty = header(2, 0);
  Bytes count_too_big = good;
  // Byte 8 is the low byte of the count: the header now promises two entries while the data holds
  // one.
  count_too_big[8] = 2;
  struct Case {
    const char* what;
    Bytes bytes;
    bool accepted;
    float bass;  // plain afterwards (starts at 5)
  };
  // The accepted rows carry no extra length after their last entry, so a chunk may end there; the
  // extra state is optional. The 11-byte row is one byte short of a complete header.
  const Case cases[] = {
      {"11 bytes", Bytes(empty.begin(), empty.begin() + 11), false, 5.0f},
      {"12 bytes, count 0", header(2, 0), true, 5.0f},
      {"wrong magic", wrong_magic, false, 5.0f},
      {"truncated entry", truncated, false, 5.0f},
      {"count beyond the data", count_too_big, false, 5.0f},
      {"version 1, plain only", v1, true, 7.0f},
      {"version 9 reads like 2", v9, true, 7.0f},
      {"unknown id skipped", unknown, true, 7.0f},
  };
  for (const Case& c : cases) {
    auto p = bare_plugin("chunk_refusals");
    // Taking the request clears it, so the check after set_chunk sees only what that call raised:
    // a reset for an accepted chunk and none for a refused one.
    p->take_reset_request();
    EXPECT_EQ(p->set_chunk(c.bytes.data(), c.bytes.size()), c.accepted) << c.what;
    EXPECT_FLOAT_EQ(p->plain_value(mpc::kParamBass), c.bass) << c.what;
    EXPECT_EQ(p->take_reset_request(), c.accepted) << c.what;
  }
  auto p = bare_plugin("chunk_null");
  EXPECT_FALSE(p->set_chunk(nullptr, 100));
}

// An id longer than 255 bytes is written as its first 255 bytes; reading that back
// matches no parameter, so the value stays.
TEST(HostChunk, IdsAreCutAt255Bytes) {
  class LongId : public mpc::Plugin {
   public:
    LongId() {
      mpc::ParamInfo info;
      info.id = std::string(300, 'i');
      add_parameter(info);
    }
    void process(const mpc::ProcessContext&) TQ_NONBLOCKING override {}
  } p;
  p.set_normalized(0, 0.25f);
  const Bytes c = p.get_chunk();
  // Header, length byte, 255 id bytes, two floats and an extra length with no text after it, as
  // this plugin has no extra state.
  ASSERT_EQ(c.size(), 12u + 1 + 255 + 8 + 4);
  EXPECT_EQ(c[12], 255);
  EXPECT_EQ(std::string(c.begin() + 13, c.begin() + 13 + 255), std::string(255, 'i'));
  EXPECT_EQ(f32_at(c, 13 + 255 + 4), 0.25f);
  // Moves away from the saved 0.25, so that a cut id wrongly matched to the full one would be seen
  // as a change back.
  p.set_normalized(0, 0.75f);
  EXPECT_TRUE(p.set_chunk(c.data(), c.size()));
  EXPECT_EQ(p.normalized_value(0), 0.75f);
}

// A host moving a parameter while another thread saves: every entry's plain and
// normalised value describe the same setting.
TEST(HostChunk, EntryValuesAgreeWhileTheHostWrites) {
  class Ranged : public mpc::Plugin {
   public:
    Ranged() {
      mpc::ParamInfo info;
      info.id = "level";
      info.min = -60.0f;
      info.max = 0.0f;
      add_parameter(info);
    }
    void process(const mpc::ProcessContext&) TQ_NONBLOCKING override {}
  } p;
  std::atomic<bool> done{false};
  std::thread host([&] {
    // Flips between the ends of the range, where plain is -60 or 0. A save that mixed two
    // settings, such as plain -60 with normalised 1, would convert back to 0 and be counted.
    for (int i = 0; !done.load(std::memory_order_acquire); ++i) p.set_normalized(0, (i & 1) ? 1.0f : 0.0f);
  });
  int disagreements = 0;
  for (int k = 0; k < 20000; ++k) {
    const Bytes c = p.get_chunk();
    // The plain value starts after the 12 header bytes, the length byte and the 5 letters of
    // "level", at offset 18; the normalised one follows at 22.
    const float plain = f32_at(c, 13 + 5);
    const float normalized = f32_at(c, 13 + 5 + 4);
    if (plain != mpc::Plugin::to_plain(p.param_info(0), normalized)) ++disagreements;
  }
  done.store(true, std::memory_order_release);
  // The thread uses p and done by reference, so it must end before they go out of scope;
  // destroying a thread that is still joinable would also terminate the program.
  host.join();
  EXPECT_EQ(disagreements, 0);
}

// An extra length that would wrap "p + 4 + E" around a 32-bit size must not be read.
TEST(HostChunk, ExtraLengthNearTheTopOfTheRangeIsIgnored) {
  const std::string dir = content_folder("chunk_wrap");
  VelloxTonequarry p(dir);
  p.set_plain(mpc::kParamModel, 1.0f);
  Bytes b = header(2, 0);
  const uint32_t p_at = 12;
  // E is 0xFFFFFFF0, and 12 + 4 + E is exactly 2^32, which becomes 0 in 32 bits and would pass a
  // check against the chunk size. The text behind it names model 0, so reading it would move the
  // model away from 1. The chunk is still accepted; just its extra state is dropped.
  put_u32(b, 0xFFFFFFFFu - p_at - 3);  // p + 4 + E == 2^32
  const std::string text = "M=A2 Lead.nam\nC=\n";
  b.insert(b.end(), text.begin(), text.end());
  EXPECT_TRUE(p.set_chunk(b.data(), b.size()));
  EXPECT_EQ(p.plain_value(mpc::kParamModel), 1.0f);
}

TEST(HostChunk, ExtraStateSelectsFilesByName) {
  const std::string dir = content_folder("chunk_extra");
  struct Case {
    std::string text;
    float model, cab;  // plain values afterwards; they start at 1 (Zed) and 1 (Greenback)
  };
  // Text without the M= start or without a C= line is ignored as a whole, even if one half names a
  // real file. Otherwise the two names are looked up separately: one that is not found leaves its
  // own parameter alone, while an empty cabinet name selects Off. The cabinet name ends at a
  // carriage return, a newline or the end of the text.
  const Case cases[] = {
      {"M=A2 Lead.nam\nC=Marshall 4x12 V30.wav\n", 0, 2},
      {"M=A2 Lead.nam\nC=Marshall 4x12 V30.wav\r\n", 0, 2},
      {"M=Gone.nam\nC=\n", 1, 0},      // missing model keeps the index; empty cab is Off
      {"M=\nC=Gone.wav\n", 1, 1},      // nothing found: both stay
      {"X=A2 Lead.nam\nC=\n", 1, 1},   // not starting with M=
      {"M=A2 Lead.nam\nD=x\n", 1, 1},  // no C= line
      {"M=A2 Lead.nam\nC=Greenback.wav", 0, 1},
      {"M=A2 Lead.nam\nD=x\nC=Marshall 4x12 V30.wav\n", 1, 2},  // model name runs to the \nC=, so is not found
  };
  for (const Case& c : cases) {
    VelloxTonequarry p(dir);
    p.set_plain(mpc::kParamModel, 1.0f);
    p.set_plain(mpc::kParamCab, 1.0f);
    // No parameter entries, so any change of model or cabinet comes from the extra text alone.
    Bytes b = header(2, 0);
    put_u32(b, static_cast<uint32_t>(c.text.size()));
    b.insert(b.end(), c.text.begin(), c.text.end());
    ASSERT_TRUE(p.set_chunk(b.data(), b.size()));
    EXPECT_EQ(p.plain_value(mpc::kParamModel), c.model) << c.text;
    EXPECT_EQ(p.plain_value(mpc::kParamCab), c.cab) << c.text;
  }
  // The other direction: saving turns the chosen indices into file names, which sit at the very
  // end of the chunk.
  VelloxTonequarry p(dir);
  p.set_plain(mpc::kParamModel, 0.0f);
  p.set_plain(mpc::kParamCab, 2.0f);
  const Bytes c = p.get_chunk();
  const std::string extra = "M=A2 Lead.nam\nC=Marshall 4x12 V30.wav\n";
  EXPECT_EQ(std::string(c.end() - static_cast<std::ptrdiff_t>(extra.size()), c.end()), extra);
}

// Request 1 returns the byte length and hands out a pointer to the text. The text is copied at
// once, so a caller can compare two requests without depending on how long that pointer stays
// valid.
std::string descriptor(mpc::Plugin& p) {
  const char* text = nullptr;
  const int32_t n = p.mpcs_request(1, &text);
  EXPECT_GT(n, 0);
  EXPECT_EQ(std::strlen(text), static_cast<size_t>(n));
  return std::string(text, static_cast<size_t>(n));
}

TEST(HostDescriptor, KeysValuesAndOrder) {
  auto p = bare_plugin("descriptor");
  const std::string text = descriptor(*p);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test that
  // also pins the order of the keys, which the parsed document below does not keep.
  EXPECT_EQ(text.rfind("{\"sdkTools\":1,\"name\":\"Vellox Tonequarry\",\"vendor\":\"ZARNEXT\",\"uniqueId\":1113944398,"
                       "\"version\":1220,\"isInstrument\":false,\"mpe\":false,\"numInputs\":2,\"numOutputs\":2,"
                       "\"params\":[{\"index\":0,\"id\":\"output\",\"name\":\"Output\",\"unit\":\"dB\",\"kind\":"
                       "\"float\",\"min\":-24,\"max\":12,\"default\":0,\"skew\":1,\"log\":false,\"decimals\":1,"
                       "\"choices\":[]},",
                       0),
            0u);
  EXPECT_EQ(text.substr(text.size() - 2), "]}");
  const auto doc = nlohmann::json::parse(text);
  // Compact, members in order, every number in its shortest form.
  EXPECT_TRUE(nlohmann::ordered_json::parse(text).dump() == text);
  ASSERT_EQ(doc["params"].size(), 54u);
  ASSERT_EQ(doc["programs"].size(), 8u);
  const auto& gate = doc["params"][mpc::kParamGate];
  EXPECT_EQ(gate["default"], -80);
  EXPECT_EQ(gate["decimals"], 0);
  EXPECT_EQ(doc["params"][mpc::kParamEq]["kind"], "bool");
  EXPECT_EQ(doc["params"][mpc::kParamModel]["choices"], nlohmann::json::array({"(no models)"}));
  EXPECT_EQ(doc["params"][mpc::kParamDlTime]["kind"], "choice");
  for (const auto& param : doc["params"]) EXPECT_EQ(param["skew"], 1);
  EXPECT_EQ(doc["programs"][1]["name"], "Clean + Verb");
  EXPECT_EQ(doc["programs"][1]["values"][mpc::kParamRvMix], 2.5);
  EXPECT_EQ(descriptor(*p), text);  // same text on a second request
}

// A plugin whose texts need escaping.
class OddNames : public mpc::Plugin {
 public:
  OddNames() {
    name = "Tab\there \"q\" back\\slash";
    vendor = "V\x01";
    mpc::ParamInfo info;
    info.id = "x";
    info.name = "0.1";
    info.min = 0.1f;
    info.max = 1e-7f;
    add_parameter(info);
  }
  void process(const mpc::ProcessContext&) TQ_NONBLOCKING override {}
};

TEST(HostDescriptor, EscapesAndNumbersAsInTheCLocale) {
  OddNames p;
  const std::string text = descriptor(p);
  // Control characters take the four-digit form, the tab included, while quotes and backslashes
  // get a backslash in front.
  EXPECT_NE(text.find("\"name\":\"Tab\\u0009here \\\"q\\\" back\\\\slash\""), std::string::npos);
  EXPECT_NE(text.find("\"vendor\":\"V\\u0001\""), std::string::npos);
  char want[64];
  // Nine significant digits are enough to recover any float: 0.1f prints as 0.100000001 and 1e-7f
  // as 1.00000001e-07. The expected text is built before the locale changes, because snprintf
  // follows the locale too.
  std::snprintf(want, sizeof(want), "\"min\":%.9g,\"max\":%.9g", static_cast<double>(0.1f), static_cast<double>(1e-7f));
  EXPECT_NE(text.find(want), std::string::npos) << text;
  // A decimal-comma locale changes nothing.
  if (tq::test::use_decimal_comma_locale()) {
    EXPECT_EQ(descriptor(p), text);
    // The locale belongs to the whole process, so it is put back before later tests format or
    // parse numbers.
    std::setlocale(LC_ALL, "C");
  }
  EXPECT_FALSE(nlohmann::json::parse(text).is_discarded());
}

// Content names with multi-byte characters cut at 28 bytes stay valid UTF-8.
TEST(HostDescriptor, ContentNamesStayValidUtf8) {
  const std::string dir = scratch_dir("descriptor_utf8");
  // 27 ASCII bytes, then a 2-byte character straddling the 28-byte limit.
  touch(dir + "/Content/Models/" + std::string(27, 'a') + "\xC3\xA9" + "x.nam");
  touch(dir + "/Content/IRs/Caf\xC3\xA9 \xFF.wav");  // an invalid byte in the file name
  VelloxTonequarry p(dir);
  const auto doc = nlohmann::json::parse(descriptor(p));
  // Keeping the 2-byte character would take 29 bytes and cutting at 28 would split it, so the
  // whole character goes and 27 bytes remain.
  EXPECT_EQ(doc["params"][mpc::kParamModel]["choices"][0], std::string(27, 'a'));
  // Choice 0 is Off, so the file is choice 1. Its invalid byte is replaced by the three bytes of
  // U+FFFD, while the valid accented letter stays.
  EXPECT_EQ(doc["params"][mpc::kParamCab]["choices"][1], "Caf\xC3\xA9 \xEF\xBF\xBD");
  EXPECT_NO_THROW(doc.dump());
}

TEST(HostDescriptor, BulkSetAndGet) {
  auto p = bare_plugin("bulk");
  struct {
    int32_t count;
    float values[54];
  } set{};
  std::vector<float> got(54, -1.0f);
  // Request 3 writes plain values alone, with no count in front, whereas request 2 reads a count
  // followed by the values. The buffer must have room for all 54.
  ASSERT_EQ(p->mpcs_request(3, got.data()), 54);
  EXPECT_EQ(got[mpc::kParamBass], 5.0f);
  EXPECT_EQ(got[mpc::kParamDlTime], 4.0f);
  std::copy(got.begin(), got.end(), set.values);

  // A count other than the number of parameters is refused as a whole: nothing is applied and no
  // reset is requested.
  set.count = 53;
  EXPECT_EQ(p->mpcs_request(2, &set), 0);
  EXPECT_FALSE(p->take_reset_request());
  set.count = 54;
  set.values[mpc::kParamOutput] = 99.0f;
  set.values[mpc::kParamInput] = NAN;
  set.values[mpc::kParamGate] = -INFINITY;
  set.values[mpc::kParamBass] = 2.0f;
  // The result is the number of values handed over, not the number applied: it is 54 although the
  // NaN and the infinity are skipped. The finite 99 is clamped to the maximum of 12 dB, hence
  // normalised 1.
  EXPECT_EQ(p->mpcs_request(2, &set), 54);
  EXPECT_TRUE(p->take_reset_request());
  EXPECT_EQ(p->normalized_value(mpc::kParamOutput), 1.0f);
  EXPECT_FLOAT_EQ(p->normalized_value(mpc::kParamInput), 0.5f);  // NaN ignored
  EXPECT_EQ(p->plain_value(mpc::kParamGate), -80.0f);            // unchanged
  EXPECT_EQ(p->plain_value(mpc::kParamBass), 2.0f);
  EXPECT_EQ(p->mpcs_request(2, nullptr), 0);
  EXPECT_EQ(p->mpcs_request(3, nullptr), 0);
  EXPECT_EQ(p->mpcs_request(1, nullptr), 0);
  EXPECT_EQ(p->mpcs_request(4, got.data()), 0);
  EXPECT_EQ(p->mpe_request(1, got.data()), 0);
}

vst2::MidiEventRecord midi(int32_t delta, uint8_t status, uint8_t d1 = 0) {
  vst2::MidiEventRecord e{};
  e.type = vst2::kVstMidiType;
  e.byteSize = sizeof(e);
  e.deltaFrames = delta;
  e.midiData[0] = static_cast<char>(status);
  e.midiData[1] = static_cast<char>(d1);
  return e;
}

// A host event list of any length.
struct EventList {
  explicit EventList(std::vector<vst2::MidiEventRecord> e) : records(std::move(e)) {
    // Room for the record plus one pointer per event, a little more than needed since the record
    // already declares two slots. The slots point into records, so that vector must not grow
    // afterwards, and a copied EventList would still refer to the source's events.
    storage.resize(sizeof(vst2::Events) + records.size() * sizeof(void*));
    auto* list = reinterpret_cast<vst2::Events*>(storage.data());
    list->numEvents = static_cast<int32_t>(records.size());
    for (size_t i = 0; i < records.size(); ++i) slots()[i] = reinterpret_cast<vst2::Event*>(&records[i]);
  }
  const vst2::Events* get() const { return reinterpret_cast<const vst2::Events*>(storage.data()); }
  void drop(size_t i) { slots()[i] = nullptr; }
  // The list runs past the record's two declared slots, as hosts lay it out.
  vst2::Event** slots() { return reinterpret_cast<vst2::Event**>(storage.data() + offsetof(vst2::Events, events)); }
  std::vector<vst2::MidiEventRecord> records;
  std::vector<uint8_t> storage;
};

TEST(HostMidi, OrderClampAndLengths) {
  auto p = bare_plugin("midi");
  vst2::MidiEventRecord sysex = midi(1, 0xF0);
  sysex.type = vst2::kVstSysExType;
  // The first data byte serves as a tag from 1 to 8 that identifies each event after sorting. Of
  // the nine, the sysex and the dropped one do not enter the queue, which leaves seven.
  EventList list({midi(5, 0x90, 1), midi(2, 0xC5, 2), midi(5, 0xF2, 3), midi(0, 0xF3, 4), midi(100, 0xF8, 5),
                  midi(-3, 0xB0, 6), sysex, midi(1, 0xF1, 7), midi(1, 0x90, 8)});
  list.drop(8);  // a null pointer in the host's list is skipped
  p->process_events(list.get());
  p->process_events(nullptr);
  ASSERT_EQ(p->midi_event_count(), 7);
  p->order_midi_queue(64);
  struct Want {
    int32_t delta;
    uint8_t d1, length;
  };
  // Times are clamped to the block, so -3 becomes 0 and 100 becomes 63, the last of 64 frames.
  // Equal times keep arrival order: tag 4 precedes tag 6 because both count as 0, although -3 was
  // earlier before the clamp. The length follows the status byte, for example 3 for 0x90, 2 for
  // 0xC5 and 1 for 0xF8.
  const Want want[] = {{0, 4, 2}, {0, 6, 3}, {1, 7, 2}, {2, 2, 2}, {5, 1, 3}, {5, 3, 3}, {63, 5, 1}};
  for (int i = 0; i < 7; ++i) {
    const mpc::MidiEvent& e = p->midi_events()[i];
    EXPECT_EQ(e.delta, want[i].delta) << i;
    EXPECT_EQ(e.data[1], want[i].d1) << i;
    EXPECT_EQ(e.length, want[i].length) << i;
  }
  // The queue is emptied by a block.
  tq::test::Stereo in(64), out(64);
  p->audio_callback(in.channels(), out.channels(), 64);
  EXPECT_EQ(p->midi_event_count(), 0);
  // So is it by a resume.
  p->process_events(list.get());
  p->resume();
  EXPECT_EQ(p->midi_event_count(), 0);
}

TEST(HostMidi, QueueKeeps1024Events) {
  auto p = bare_plugin("midi_full");
  EventList list(std::vector<vst2::MidiEventRecord>(1000, midi(0, 0x90)));
  p->process_events(list.get());
  // Only 24 of the second thousand still fit; the other 976 are dropped without disturbing the
  // count.
  p->process_events(list.get());
  EXPECT_EQ(p->midi_event_count(), 1024);
}

}  // namespace
