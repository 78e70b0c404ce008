// The built tonequarry.so as a host sees it: its dynamic symbols and the effect
// record its entry point returns.
#include <elf.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "plugin/vst2.h"
#include "tests/plugin/plugin_library.h"
#include "tests/support/test_paths.h"

namespace {

// Names of the defined global and weak symbols in the dynamic symbol table.
template <class Ehdr, class Shdr, class Sym, unsigned char (*bind_of)(unsigned char)>
std::vector<std::string> exported(const std::vector<char>& file) {
  std::vector<std::string> names;
  Ehdr eh;
  // The headers are copied out with memcpy because a byte buffer gives no alignment guarantee for
  // the ELF structs.
  std::memcpy(&eh, file.data(), sizeof(eh));
  for (unsigned i = 0; i < eh.e_shnum; ++i) {
    Shdr sh;
    // Section headers are e_shentsize bytes apart, starting at e_shoff.
    std::memcpy(&sh, file.data() + eh.e_shoff + i * eh.e_shentsize, sizeof(sh));
    if (sh.sh_type != SHT_DYNSYM) continue;
    Shdr strtab;
    // For a dynamic symbol section, sh_link is the index of the section that holds its names.
    std::memcpy(&strtab, file.data() + eh.e_shoff + sh.sh_link * eh.e_shentsize, sizeof(strtab));
    for (size_t off = 0; off + sizeof(Sym) <= sh.sh_size; off += sizeof(Sym)) {
      Sym s;
      std::memcpy(&s, file.data() + sh.sh_offset + off, sizeof(s));
      const unsigned bind = bind_of(s.st_info);
      // An undefined section index marks a symbol the library imports, so it is not an export;
      // local symbols are dropped by their binding.
      if (s.st_shndx == SHN_UNDEF || (bind != STB_GLOBAL && bind != STB_WEAK)) continue;
      // st_name is an offset into the string table, where each name ends with a zero byte.
      names.emplace_back(file.data() + strtab.sh_offset + s.st_name);
    }
  }
  return names;
}
// The ELF binding macros cannot be template arguments, so these functions wrap them. The binding
// is the upper four bits: an info byte of 0x12 gives 1, STB_GLOBAL.
unsigned char bind64(unsigned char info) { return ELF64_ST_BIND(info); }
unsigned char bind32(unsigned char info) { return ELF32_ST_BIND(info); }

TEST(VstLibrary, ExportsOnlyTheEntryPoint) {
  std::ifstream in(tq::test::plugin_path(), std::ios::binary);
  ASSERT_TRUE(in) << tq::test::plugin_path();
  const std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The magic and the class byte read below lie within the first EI_NIDENT bytes.
  ASSERT_GT(file.size(), size_t{EI_NIDENT});
  ASSERT_EQ(std::memcmp(file.data(), ELFMAG, SELFMAG), 0);
  const bool is64 = file[EI_CLASS] == ELFCLASS64;
  EXPECT_EQ(is64, sizeof(void*) == 8) << "the library is built for this target";
  // The class byte picks the struct set, since the 32-bit and 64-bit layouts differ in field
  // widths and order.
  const std::vector<std::string> names = is64 ? exported<Elf64_Ehdr, Elf64_Shdr, Elf64_Sym, bind64>(file)
                                              : exported<Elf32_Ehdr, Elf32_Shdr, Elf32_Sym, bind32>(file);
  // Comparing whole vectors makes one extra exported symbol fail the test as surely as a missing
  // entry point.
  EXPECT_EQ(names, std::vector<std::string>{"VSTPluginMain"});
}

// The answer host() gives to the version query. Tests share it, and InstancesAreIndependent does
// not set it, so a test that changes it has to put 2400 back.
int g_version_answer = 2400;
int g_calls = 0;
intptr_t host(vst2::Effect*, int32_t opcode, int32_t, intptr_t, void*, float) {
  ++g_calls;
  return opcode == vst2::audioMasterVersion ? g_version_answer : 0;
}

class Library : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes gtest skip the test body, so no test calls a null entry_.
  void SetUp() override {
    ASSERT_TRUE(lib_.ok()) << lib_.error();
    entry_ = lib_.entry();
  }
  tq::test::PluginLibrary lib_;
  vst2::EntryProc entry_ = nullptr;
};

TEST_F(Library, EffectRecord) {
  g_version_answer = 2400;
  // The cast gives both list elements one type; a bare nullptr would stop the loop's list type
  // from being deduced.
  for (vst2::HostCallback callback : {&host, static_cast<vst2::HostCallback>(nullptr)}) {
    vst2::Effect* e = entry_(callback);
    ASSERT_NE(e, nullptr) << (callback ? "with" : "without") << " a host callback";
    EXPECT_EQ(e->magic, 0x56737450);
    EXPECT_EQ(e->flags, 0x30);
    EXPECT_EQ(e->uniqueID, 0x4265714E);
    EXPECT_EQ(e->version, 1220);
    EXPECT_EQ(e->numInputs, 2);
    EXPECT_EQ(e->numOutputs, 2);
    EXPECT_EQ(e->initialDelay, 0);
    EXPECT_EQ(e->ioRatio, 1.0f);
    EXPECT_EQ(e->numPrograms, 8);
    EXPECT_EQ(e->numParams, 54);
    EXPECT_EQ(e->process, nullptr);
    EXPECT_EQ(e->processDoubleReplacing, nullptr);
    EXPECT_NE(e->dispatcher, nullptr);
    EXPECT_NE(e->setParameter, nullptr);
    EXPECT_NE(e->getParameter, nullptr);
    EXPECT_NE(e->processReplacing, nullptr);
    EXPECT_NE(e->object, nullptr);
    EXPECT_EQ(e->user, nullptr);
    EXPECT_EQ(e->resvd1, 0);
    EXPECT_EQ(e->resvd2, 0);
    EXPECT_EQ(e->realQualities, 0);
    EXPECT_EQ(e->offQualities, 0);
    // Built with an explicit length, so the comparison covers the whole array instead of stopping
    // at its first zero byte.
    EXPECT_EQ(std::string(e->future, sizeof(e->future)), std::string(sizeof(e->future), '\0'));
    char name[64] = {};
    EXPECT_EQ(e->dispatcher(e, vst2::effGetEffectName, 0, 0, name, 0.0f), 1);
    EXPECT_STREQ(name, "Vellox Tonequarry");
    EXPECT_EQ(e->dispatcher(e, vst2::effGetVendorString, 0, 0, name, 0.0f), 1);
    EXPECT_STREQ(name, "ZARNEXT");
    EXPECT_EQ(e->dispatcher(e, vst2::effGetVendorVersion, 0, 0, nullptr, 0.0f), 1220);
    // Closing comes last in the round because the effect must not be used afterwards.
    EXPECT_EQ(e->dispatcher(e, vst2::effClose, 0, 0, nullptr, 0.0f), 0);
  }
}

TEST_F(Library, HostThatAnswersZeroGetsNothing) {
  g_version_answer = 0;
  // Other tests raise the counter too, so it starts from zero here; the entry point may ask the
  // host once and must then give up.
  g_calls = 0;
  EXPECT_EQ(entry_(&host), nullptr);
  EXPECT_EQ(g_calls, 1);
  g_version_answer = 2400;
}

// Two instances from the same library share no parameter state.
TEST_F(Library, InstancesAreIndependent) {
  vst2::Effect* a = entry_(&host);
  vst2::Effect* b = entry_(&host);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->object, b->object);
  for (int32_t i = 0; i < a->numParams; ++i) {
    const float before = b->getParameter(b, i);
    // Moves each parameter of a to the far end, 0.3 to 1.0 or 0.7 to 0.0, so that a store shared
    // with b would show as a clear change in b.
    a->setParameter(a, i, a->getParameter(a, i) > 0.5f ? 0.0f : 1.0f);
    EXPECT_EQ(b->getParameter(b, i), before) << i;
  }
  // Out-of-range indices and NaN leave the record's values alone.
  const float kept = a->getParameter(a, 0);
  // The writes below try NaN on a valid index, then the indices just below and just above the
  // valid range; reading past the end gives 0.
  a->setParameter(a, 0, std::nanf(""));
  a->setParameter(a, -1, 0.5f);
  a->setParameter(a, a->numParams, 0.5f);
  EXPECT_EQ(a->getParameter(a, 0), kept);
  EXPECT_EQ(a->getParameter(a, a->numParams), 0.0f);
  a->dispatcher(a, vst2::effClose, 0, 0, nullptr, 0.0f);
  b->dispatcher(b, vst2::effClose, 0, 0, nullptr, 0.0f);
}

}  // namespace
