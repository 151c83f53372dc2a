// The TPM protocol and the records of its event log, which lie back to back at any alignment.
#pragma once

#include "efi_stub/uefi/base.h"

constexpr EFI_GUID EFI_TCG2_PROTOCOL_GUID = {
    0x607F766C, 0x7455, 0x42BE, {0x93, 0x0B, 0xE4, 0xD7, 0x6D, 0xB2, 0x72, 0x0F}};
constexpr EFI_GUID EFI_TCG2_FINAL_EVENTS_TABLE_GUID = {
    0x1E2ED096, 0x30E2, 0x4254, {0xBD, 0x89, 0x86, 0x3B, 0xBE, 0xF8, 0x23, 0x25}};

constexpr uint32_t EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2 = 1;
constexpr uint32_t EFI_TCG2_EVENT_LOG_FORMAT_TCG_2 = 2;
constexpr uint16_t EFI_TCG2_EVENT_HEADER_VERSION = 1;

constexpr uint32_t EV_NO_ACTION = 3;
constexpr uint32_t EV_EVENT_TAG = 6;

// An entry of a TCG 1.2 log, and the first entry of a TCG 2 log. EventSize bytes of data follow.
struct [[gnu::packed]] TCG_PCR_EVENT {
  uint32_t PCRIndex;
  uint32_t EventType;
  uint8_t Digest[20];
  uint32_t EventSize;
};
static_assert(sizeof(TCG_PCR_EVENT) == 32);

struct [[gnu::packed]] TCG_EfiSpecIdEventAlgorithmSize {
  uint16_t algorithmId;
  uint16_t digestSize;
};

// The data of a TCG 2 log's first entry.
struct [[gnu::packed]] TCG_EfiSpecIDEventStruct {
  char signature[16];
  uint32_t platformClass;
  uint8_t specVersionMinor;
  uint8_t specVersionMajor;
  uint8_t specErrata;
  uint8_t uintnSize;
  uint32_t numberOfAlgorithms;
  TCG_EfiSpecIdEventAlgorithmSize digestSizes[];
};
static_assert(offsetof(TCG_EfiSpecIDEventStruct, digestSizes) == 28);

// Every other entry of a TCG 2 log. DigestCount times a 16-bit algorithm and its digest follow,
// then a 32-bit size and that many bytes of data.
struct [[gnu::packed]] TCG_PCR_EVENT2 {
  uint32_t PCRIndex;
  uint32_t EventType;
  uint32_t DigestCount;
};
static_assert(sizeof(TCG_PCR_EVENT2) == 12);

// The data of an EV_EVENT_TAG event. taggedEventDataSize bytes follow.
struct [[gnu::packed]] TCG_PCClientTaggedEvent {
  uint32_t taggedEventID;
  uint32_t taggedEventDataSize;
};

// What has been logged since the log was first asked for. TCG_PCR_EVENT2 entries follow.
struct [[gnu::packed]] EFI_TCG2_FINAL_EVENTS_TABLE {
  uint64_t Version;
  uint64_t NumberOfEvents;
};
static_assert(sizeof(EFI_TCG2_FINAL_EVENTS_TABLE) == 16);

struct [[gnu::packed]] EFI_TCG2_EVENT_HEADER {
  uint32_t HeaderSize;
  uint16_t HeaderVersion;
  uint32_t PCRIndex;
  uint32_t EventType;
};
static_assert(sizeof(EFI_TCG2_EVENT_HEADER) == 14);

// The event's data follows, and counts in Size.
struct [[gnu::packed]] EFI_TCG2_EVENT {
  uint32_t Size;
  EFI_TCG2_EVENT_HEADER Header;
};

struct EFI_TCG2_PROTOCOL {
  void* GetCapability;
  EFI_STATUS (*GetEventLog)(EFI_TCG2_PROTOCOL* This, uint32_t EventLogFormat,
                            EFI_PHYSICAL_ADDRESS* EventLogLocation,
                            EFI_PHYSICAL_ADDRESS* EventLogLastEntry, BOOLEAN* EventLogTruncated);
  EFI_STATUS (*HashLogExtendEvent)(EFI_TCG2_PROTOCOL* This, uint64_t Flags,
                                   EFI_PHYSICAL_ADDRESS DataToHash, uint64_t DataToHashLen,
                                   EFI_TCG2_EVENT* EfiTcgEvent);
};
PIN_OFFSET(EFI_TCG2_PROTOCOL, HashLogExtendEvent, 8);
