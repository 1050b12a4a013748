/*
 * Tests the verdict on whether a PC is low-end, from the plain rules up to a whole machine
 * described by files. classify_pc gets memory, threads and adapter names directly; FakeMachine
 * writes a PCI device tree, an id list and a meminfo file into a temporary folder, and describe_pc
 * is pointed at them. Adapter names travel from the device files through the id list into the
 * verdict, so the wording of a name decides whether a card counts as discrete. The thread count
 * still comes from the machine that runs the tests.
 */
#include "pcinfo/pcinfo.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/machine.hpp"
#include "record/record.hpp"
#include "support/fixtures.hpp"

namespace tw::pcinfo {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

// One row of the verdict table: adapters go in, and gpus is the list expected once virtual,
// fallback, blank and repeated names are taken out. An empty reason means the PC is not low-end.
struct VerdictCase {
  const char* what;
  float ram_gb;
  std::uint32_t threads;
  Names adapters;
  Names gpus;
  bool discrete;
  std::string reason;
};

TEST(ClassifyPc, Verdicts) {
  const std::string intel = "Intel(R) UHD Graphics 620";
  // Memory is shown rounded: 7.8 and 8.4 both read "8 GB" and count against the PC, while 8.5
  // passes. Zero memory or threads means unknown and gives no reason. Built-in graphics are blamed
  // only when an adapter is left after filtering and none is discrete.
  const VerdictCase cases[] = {
      {"a gaming PC", 16, 8, {"NVIDIA GeForce RTX 3060"}, {"NVIDIA GeForce RTX 3060"}, true, ""},
      {"every reason, in order", 7.8f, 4, {intel}, {intel}, false,
       "8 GB of memory, 4 CPU threads, built-in graphics"},
      {"8.5 is enough", 8.5f, 8, {}, {}, false, ""},
      {"8.4 is not", 8.4f, 8, {}, {}, false, "8 GB of memory"},
      {"unknown memory and processors", 0, 0, {}, {}, false, ""},
      {"one thread", 32, 1, {}, {}, false, "1 CPU threads"},
      {"Radeon RX", 16, 8, {"AMD Radeon RX 6600"}, {"AMD Radeon RX 6600"}, true, ""},
      {"Radeon R9", 16, 8, {"AMD Radeon R9 200 Series"}, {"AMD Radeon R9 200 Series"}, true, ""},
      {"Radeon built in", 16, 8, {"AMD Radeon(TM) Graphics"}, {"AMD Radeon(TM) Graphics"}, false,
       "built-in graphics"},
      {"a fallback driver alone", 16, 8, {"Microsoft Basic Display Adapter"}, {}, false, ""},
      {"virtual and remote adapters", 16, 8,
       {"QXL paravirtual graphic card", "Parsec Virtual Display Adapter", "Remote Display Adapter", intel},
       {intel}, false, "built-in graphics"},
      {"built-in beside a card", 16, 8, {intel, "NVIDIA GeForce GTX 1650"}, {intel, "NVIDIA GeForce GTX 1650"}, true,
       ""},
      {"repeats once, a trailing blank is another name", 16, 8, {intel, intel, intel + " "}, {intel, intel + " "},
       false, "built-in graphics"},
      {"blank names", 16, 8, {"   ", "\t", ""}, {}, false, ""},
  };
  for (const auto& c : cases) {
    const PcInfo info = classify_pc(c.ram_gb, c.threads, c.adapters);
    EXPECT_EQ(info.gpus, c.gpus) << c.what;
    EXPECT_EQ(info.discrete_gpu, c.discrete) << c.what;
    EXPECT_EQ(info.reason, c.reason) << c.what;
    // low_end is set exactly when a reason was given.
    EXPECT_EQ(info.low_end, !c.reason.empty()) << c.what;
  }
}

// The model decides, not the maker: "Intel Arc A770" is discrete, while "Intel(R) Arc(TM)
// Graphics" is not. A bare "Radeon R9" is not matched either, though "AMD Radeon R9 200 Series" in
// the table above is.
TEST(ClassifyPc, DiscreteNames) {
  for (const char* name : {"GeForce GT 1030", "NVIDIA Quadro P2000", "Intel Arc A770", "Intel Arc B580",
                           "AMD Radeon PRO W6800", "Navi 23 [Radeon RX 6600/6600 XT/6600M]"})
    EXPECT_TRUE(is_discrete(name)) << name;
  for (const char* name : {"Intel(R) Iris(R) Xe Graphics", "Intel(R) Arc(TM) Graphics", "Radeon R9"})
    EXPECT_FALSE(is_discrete(name)) << name;
}

struct FakeMachine : ::testing::Test {
  test::TempDir dir;
  // This path and the next are built from dir, so dir has to stay declared before them.
  fs::path devices = dir / "devices";
  fs::path ids = dir / "pci.ids";

  // Writes one device folder as sysfs lays it out, each value ending in a newline. An empty vendor
  // leaves that file out altogether.
  void device(const std::string& address, const std::string& cls, const std::string& vendor,
              const std::string& id) {
    test::write_file(devices / address / "class", cls + "\n");
    if (!vendor.empty()) test::write_file(devices / address / "vendor", vendor + "\n");
    test::write_file(devices / address / "device", id + "\n");
  }

  void SetUp() override {
    // In this format a line at the margin opens a vendor, one tab a device of it and two tabs a
    // subsystem. The comment among the 8086 lines must not end that vendor, and the C line opens a
    // class, not a vendor.
    test::write_file(ids,
                     "# comment\n"
                     "10de  NVIDIA Corporation\n"
                     "\t1f82  TU117 [GeForce GTX 1650]\n"
                     "\t2504  GA106 [GeForce RTX 3060 Lite Hash Rate]\n"
                     "\t\t1462 397d  GeForce RTX 3060 Ventus\n"
                     "8086  Intel Corporation\n"
                     "# a comment between devices\n"
                     "\t5917  UHD Graphics 620\n"
                     "C 03  Display controller\n"
                     "\t00  VGA compatible controller\n");
    device("0000:01:00.0", "0x030000", "0x10de", "0x2504");
    device("0000:00:02.0", "0x030000", "0x8086", "0x5917");
    device("0000:00:1f.3", "0x040300", "0x8086", "0x9dc8");  // audio
    device("0000:02:00.0", "0x030200", "0x10de", "0xffff");  // a 3D controller the list does not name
    device("0000:03:00.0", "0x030000", "0x1234", "0x1111");
    device("0000:04:00.0", "0x030000", "", "0x0000");        // no vendor file
    test::write_file(dir / "meminfo", "MemTotal:       16672358 kB\nMemFree:         1000 kB\n");
  }
};

TEST_F(FakeMachine, AdaptersInBusOrderNamedFromTheList) {
  // The folders are created out of order, but the names follow the bus address, so 00:02.0 comes
  // first. The audio device drops out by its class, and the last one for want of a vendor file. A
  // list that does not exist is passed over for the next one.
  EXPECT_EQ(platform::display_adapter_names(devices, {dir / "missing.ids", ids}),
            (Names{"Intel Corporation UHD Graphics 620", "NVIDIA Corporation GA106 [GeForce RTX 3060 Lite Hash Rate]",
                   "NVIDIA Corporation Device ffff", "Device 1234:1111"}));
  // With no list to read, the names fall back to the vendor and device ids in hex.
  EXPECT_EQ(platform::display_adapter_names(devices, {dir / "missing.ids"}),
            (Names{"Device 8086:5917", "Device 10de:2504", "Device 10de:ffff", "Device 1234:1111"}));
  EXPECT_EQ(platform::display_adapter_names(dir / "no-bus", {ids}), Names{});
}

TEST_F(FakeMachine, AtMostSixteenAdaptersAreRead) {
  fs::remove_all(devices);
  // Addresses run from 00 to 10 in hex, so the cap keeps devices 0000 to 000f and leaves out 0010.
  for (int i = 0; i < 17; ++i)
    device(fmt::format("0000:{:02x}:00.0", i), "0x030000", "0x8086", fmt::format("0x{:04x}", i));
  const Names names = platform::display_adapter_names(devices, {ids});
  ASSERT_EQ(names.size(), 16u);
  EXPECT_EQ(names.back(), "Intel Corporation Device 000f");
}

TEST_F(FakeMachine, DescribesThePc) {
  const PcInfo info = describe_pc({.meminfo = dir / "meminfo", .pci_devices = devices, .pci_id_lists = {ids}});
  EXPECT_TRUE(info.discrete_gpu);
  EXPECT_EQ(info.gpus.size(), 4u);
  EXPECT_EQ(info.threads, platform::logical_processor_count());
  // 15.9 GiB, written with the float's own digits.
  const std::string json = record::write_json(info);
  // Compares just the start, because the thread count differs from one test machine to the next.
  EXPECT_EQ(json.rfind(R"({"ram_gb":15.9,"threads":)", 0), 0u) << json;
  // 16672358 kB divided by 1048576 is about 15.8999996, which as a float has 15.9 as its shortest
  // form.
  EXPECT_EQ(record::write_json(ram_gb_of(16672358ull * 1024)), "15.9");
  EXPECT_EQ(ram_gb_of(std::nullopt), 0.0f);

  const PcInfo unreadable = describe_pc({.meminfo = dir / "none", .pci_devices = dir / "none"});
  EXPECT_EQ(unreadable.ram_gb, 0.0f);
  EXPECT_TRUE(unreadable.gpus.empty());
  // Unreadable memory counts as unknown, not as too little. The reason may still name the threads,
  // which are real, so just the word memory is looked for.
  EXPECT_EQ(unreadable.reason.find("memory"), std::string::npos);
}

}  // namespace
}  // namespace tw::pcinfo
