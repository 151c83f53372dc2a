/*
 * Builds TPM event logs byte by byte in the old and the agile format, hands them to a simulated
 * TPM and compares the record that publish_tpm_event_log() installs with one assembled here. The
 * builders take sizes, types and algorithms as arguments, so that the malformed cases differ from
 * good ones in a single field. A test sets the logs and the final events first and publishes
 * afterwards. An empty result stands for no published record.
 */
#include "efi_stub/tables/event_log.h"

#include "tests/support/test_devices.h"

namespace {

constexpr uint16_t sha1 = 0x04;
constexpr uint16_t sha256 = 0x0B;

// `claimed` replaces the data's true size.
bytes old_event(uint32_t type, const bytes& data, std::optional<uint32_t> claimed = {}) {
  // The fixed part is 32 bytes: 4 for the PCR, 4 for the type, 20 for the digest and 4 for the
  // data size.
  bytes event(4, 0);
  append_le(event, type, 4);
  append(event, bytes(20, 0));
  append_le(event, claimed.value_or(data.size()), 4);
  append(event, data);
  return event;
}

// 69 bytes long, so that no event after it is aligned.
bytes spec_id_event() {
  bytes data = to_bytes("Spec ID Event03");
  // Pads the 15 characters with zeros to 24 bytes, which puts the terminating NUL at offset 15 and
  // the number of algorithms at offset 24 of the data.
  data.resize(24);
  // Each algorithm is a 2-byte identifier followed by its 2-byte digest size, written as one
  // little-endian word: 20 << 16 | sha1 gives 04 00 14 00. With the last byte the data has 24 + 12
  // + 1 = 37 bytes, and the event 32 + 37 = 69.
  for (uint32_t word : {2U, 20U << 16 | sha1, 32U << 16 | sha256}) append_le(data, word, 4);
  data.push_back(0);
  return old_event(3, data);
}

// 72 bytes and its data, with both algorithms.
bytes agile_event(size_t data_size, const std::vector<uint16_t>& algorithms = {sha256, sha1},
                  uint32_t type = 13, std::optional<uint32_t> claimed = {}) {
  // The default order is the reverse of the one in the spec ID event, so digest sizes have to be
  // looked up by identifier and not by position. The 72 bytes are 12 + (2 + 32) + (2 + 20) + 4.
  bytes event;
  for (size_t word : {size_t{7}, size_t{type}, algorithms.size()}) append_le(event, word, 4);
  for (uint16_t algorithm : algorithms) {
    append_le(event, algorithm, 2);
    append(event, noise(algorithm == sha1 ? 20 : 32));
  }
  append_le(event, claimed.value_or(data_size), 4);
  append(event, noise(data_size));
  return event;
}

// Expected record: two 4-byte sizes and the version make 9 bytes, and the log follows without a
// gap.
bytes record_of(uint8_t version, uint32_t final_events_size, const std::vector<bytes>& entries) {
  bytes log;
  for (const bytes& entry : entries) append(log, entry);
  bytes record;
  append_le(record, log.size(), 4);
  append_le(record, final_events_size, 4);
  record.push_back(version);
  append(record, log);
  // The allocation ends in three zero bytes, as if the 9 bytes in front had been rounded up to 12.
  append(record, bytes(3, 0));
  return record;
}

struct machine {
  test_firmware firmware;
  test_tpm tpm;

  // `count` is passed apart from the events, so that a table can promise more or fewer entries
  // than it holds.
  void set_final_events(uint64_t count, const std::vector<bytes>& events) {
    bytes table;
    append_le(table, 1, 8);
    append_le(table, count, 8);
    for (const bytes& event : events) append(table, event);
    firmware.set_table(guid("1E2ED096-30E2-4254-BD89-863BBEF82325"), firmware.own_memory(table));
  }

  [[nodiscard]] bytes publish() const {
    const EFI_GUID table = guid("20B66292-0216-4C24-986E-80D6DC4ED3EF");
    publish_tpm_event_log();
    // The memory type is checked only if a record was installed, since several tests expect none.
    if (const void* record = firmware.table(table)) {
      EXPECT_EQ(firmware.pools.at(record).type, EfiACPIReclaimMemory);
    }
    return firmware.published(table);
  }
};

struct EventLog : testing::Test, machine {};

TEST_F(EventLog, TheAgileLogIsPreferredAndTheFinalEventsAreCounted) {
  const std::vector<bytes> log = {spec_id_event(), agile_event(0), agile_event(5)};
  tpm.set_log(1, {old_event(1, {})});
  tpm.set_log(2, log);
  // Three events are announced, so the fourth must not count: (72 + 8) + (72 + 18) + (72 + 28) =
  // 270.
  set_final_events(3, {agile_event(8), agile_event(18), agile_event(28), agile_event(1)});
  EXPECT_EQ(publish(), record_of(2, 270, log));
}

TEST_F(EventLog, TheOldFormatServesIfThereIsNoOther) {
  const std::vector<bytes> log = {old_event(1, noise(3)), old_event(2, noise(9))};
  // A start of 0 means that there is no agile log, and the old format is asked for next. The final
  // events then count as 0 bytes, although the table holds one.
  tpm.logs[2] = {0, 0};
  tpm.set_log(1, log);
  set_final_events(1, {agile_event(8)});
  EXPECT_EQ(publish(), record_of(1, 0, log));
}

TEST_F(EventLog, AnEmptyLogIsStillPublished) {
  tpm.set_log(2, {spec_id_event()});
  // A last entry of 0 with a valid start means an empty log. The event at the start still supplies
  // the digest sizes, without which the final event's 72 + 8 = 80 bytes could not be counted.
  tpm.logs[2].last_entry = 0;
  set_final_events(1, {agile_event(8)});
  EXPECT_EQ(publish(), record_of(2, 80, {}));
}

TEST(MalformedEventLog, AnEntryThatCannotBeWalkedEndsTheCopyAndTheCount) {
  // In turn: fewer algorithms than the spec ID event lists, an algorithm it doesn't list, and an
  // event whose type and size are both 0.
  for (const bytes& bad : {agile_event(4, {sha1}), agile_event(4, {sha1, 0x0C}),
                           agile_event(0, {sha1, sha256}, /*type=*/0)}) {
    machine board;
    board.tpm.set_log(2, {spec_id_event(), bad});
    // The huge count shows that the bad entry ends the walk: only the 80 bytes before it are
    // counted, and the good event behind it is not reached.
    board.set_final_events(0x7FFF'FFFF, {agile_event(8), bad, agile_event(8)});
    EXPECT_EQ(board.publish(), record_of(2, 80, {spec_id_event()}));
  }
}

TEST(MalformedEventLog, WithoutItsSpecIdEventNoEntryCanBeWalked) {
  // The PCR, the type, the digest, the signature and its NUL, and the number of algorithms.
  for (size_t field : {0U, 4U, 27U, 46U, 47U, 56U}) {
    machine board;
    bytes first = spec_id_event();
    // Flips one bit, which turns the type 3 into 1 or the two algorithms into none, for example.
    // The first event has the old layout and can still be copied, but nothing after it.
    first[field] ^= 2;
    board.tpm.set_log(2, {first, agile_event(4)});
    board.set_final_events(1, {agile_event(8)});
    EXPECT_EQ(board.publish(), record_of(2, 0, {first})) << field;
  }
}

TEST(MalformedEventLog, SizesThatWouldWrapPublishNothing) {
  // 72 + 0xFFFF'FFC0 is 0x1'0000'0008, which would look like 8 in 32 bits.
  const bytes huge = agile_event(0, {sha1, sha256}, 13, 0xFFFF'FFC0);
  // The first old event wraps by itself, as 32 + 0xFFFF'FFE8 also leaves 8. The second comes to
  // 0xFFFF'FFF8 and fits, but not together with the record's head. The last case puts the final
  // entry before the start of the log.
  const std::function<void(machine&)> cases[] = {
      [](machine& board) { board.tpm.set_log(1, {old_event(1, {}, 0xFFFF'FFE8)}); },
      [](machine& board) { board.tpm.set_log(1, {old_event(1, {}, 0xFFFF'FFD8)}); },
      [&](machine& board) { board.tpm.set_log(2, {spec_id_event(), huge}); },
      [&](machine& board) {
        board.tpm.set_log(2, {spec_id_event()});
        board.set_final_events(2, {huge});
      },
      [](machine& board) {
        board.tpm.set_log(1, {old_event(1, {}), old_event(1, {})});
        std::swap(board.tpm.logs[1].start, board.tpm.logs[1].last_entry);
      },
  };
  for (const auto& damage : cases) {
    machine board;
    damage(board);
    EXPECT_EQ(board.publish(), bytes());
    // The sizes are refused before any memory is requested.
    EXPECT_EQ(board.firmware.count("AllocatePool"), 0U);
  }
}

TEST_F(EventLog, OnlyALackOfMemoryIsReported) {
  EXPECT_EQ(publish(), bytes());
  tpm.set_log(1, {old_event(1, {})});
  firmware.fail("AllocatePool");
  EXPECT_EQ(publish(), bytes());
  // The console collects the output of both calls, so this also shows that the missing log was
  // passed over silently.
  EXPECT_EQ(firmware.console(), "EFI stub: ERROR: Unable to allocate memory for event log\n");
}

}  // namespace
