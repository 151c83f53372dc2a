/*
 * Starts QEMU, drives it through its GDB stub, and collects what a boot leaves behind.
 * `debugged_machine` speaks the GDB remote protocol over the child's standard streams: its public
 * operations go through `ask`, which sends a packet and waits for the answer through `receive`. A
 * run ends in `finish_boot`, which reads the two files that the options of `qemu_command` make
 * QEMU write in its working directory.
 */
#include "tests/support/qemu.h"

#include <numeric>
#include <sstream>

#include "freestanding/byte_order.h"

namespace {

// The debugger's protocol spells everything in hexadecimal digits.
std::string digits(uint32_t number) {
  return hex(number).substr(2);
}

std::string digits(const bytes& data) {
  std::string text;
  // A byte widens to eight digits, of which the last two count: 0xAB gives "000000ab" and then
  // "ab".
  for (uint8_t byte : data) text += digits(byte).substr(6);
  return text;
}

bytes from_digits(const std::string& text) {
  bytes data;
  for (size_t i = 0; i < text.size(); i += 2) {
    data.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
  }
  return data;
}

command debugged_command(command options, const std::map<uint32_t, bytes>& memory,
                         const scratch_directory& directory) {
  for (const auto& [address, contents] : memory) {
    // The address serves as file name and as load address. The name is relative, so QEMU has to
    // run in `directory`.
    write_file(directory / hex(address), contents);
    options = options + command{"-device", "loader,force-raw=on,file=" + hex(address) +
                                               ",addr=" + hex(address)};
  }
  // -S holds the processor until the debugger lets it go, and the stub takes over the child's
  // standard input and output.
  return qemu_command(options + command{"-S", "-gdb", "chardev:console"});
}

}  // namespace

std::vector<std::string> boot_report::all(const std::string& name) const {
  std::vector<std::string> values;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines >> std::ws, line);) {
    // The colon belongs to the match, so asking for "size" does not pick up a line "size_max: 3".
    if (line.starts_with(name + ": ")) values.push_back(line.substr(name.size() + 2));
  }
  return values;
}

std::string boot_report::operator[](const std::string& name) const {
  const std::vector<std::string> values = all(name);
  // A repeated line does not pass for a single one, as it would if the first value were returned.
  if (values.size() > 1) return "(several)";
  return values.empty() ? "(none)" : values[0];
}

command qemu_command(const command& options) {
  return command{"qemu-system-arm",
                 "-nodefaults",
                 "-display",
                 "none",
                 "-chardev",
                 "stdio,id=console,logfile=console",
                 "-chardev",
                 "file,id=report,path=report",
                 "-semihosting-config",
                 "enable=on,target=native,chardev=report"} +
         options;
}

boot_report finish_boot(child_process& qemu, const scratch_directory& directory) {
  // Wait first: only after QEMU has ended are both files complete.
  const int status = qemu.finish().status;
  std::string console = read_text(directory / "console");
  std::erase(console, '\r');
  return {status, console, read_text(directory / "report")};
}

// `directory_` is declared before `qemu_`. It therefore exists when the memory files are written,
// and it is removed only after the process is gone.
debugged_machine::debugged_machine(const command& options, const std::map<uint32_t, bytes>& memory)
    : qemu_(debugged_command(options, memory, directory_), directory_.path()) {
  ask("qXfer:features:read:target.xml:0,800");  // only then are registers known by number
}

uint32_t debugged_machine::get(register_number number) {
  // The reply lists the register's bytes from the lowest up: "78563412" stands for 0x12345678.
  return read_le32(from_digits(ask("p" + digits(number))).data());
}

void debugged_machine::set(register_number number, uint32_t value) {
  bytes little_endian;
  append_le(little_endian, value, 4);
  ask("P" + digits(number) + "=" + digits(little_endian));
}

bytes debugged_machine::read(uint32_t address, uint32_t size) {
  // QEMU writes the file into its own working directory, which is `directory_`. `monitor` returns
  // only after the final "OK", so the dump is there to be read.
  monitor("pmemsave " + hex(address) + " " + hex(size) + " \"dump\"");
  return read_file(directory_ / "dump");
}

std::string debugged_machine::monitor(const std::string& line) {
  bytes output;
  // Output arrives in packets of an "O" and hexadecimal digits. "K" is no such digit, so the
  // closing "OK" cannot be mistaken for output.
  for (std::string reply = ask("qRcmd," + digits(to_bytes(line))); reply != "OK";
       reply = receive()) {
    append(output, from_digits(reply.substr(1)));
  }
  return {output.begin(), output.end()};
}

void debugged_machine::run_to(uint32_t address) {
  const std::string breakpoint = "0," + digits(address) + ",4";
  ask("Z" + breakpoint);
  // The answer to "c" comes only when the machine stops. "T05" reports a trap, here the
  // breakpoint; an exit gives a different reply.
  if (!ask("c").starts_with("T05")) throw std::runtime_error("never reached " + hex(address));
  ask("z" + breakpoint);
}

boot_report debugged_machine::run_to_end() {
  // Detaching lets the machine run on without the debugger.
  ask("D");
  return finish_boot(qemu_, directory_);
}

std::string debugged_machine::receive() {
  // A packet is "$", the data, "#" and two checksum digits. Skipping to "$" passes over
  // acknowledgements and the previous packet's checksum digits, which are left unread.
  qemu_.read_until("$");
  std::string packet = qemu_.read_until("#");
  packet.pop_back();
  qemu_.write("+");
  return packet;
}

std::string debugged_machine::ask(const std::string& packet) {
  // The checksum is the sum of the characters modulo 256: "D" is 0x44, so the whole packet is
  // "$D#44".
  const auto checksum = static_cast<uint8_t>(std::accumulate(packet.begin(), packet.end(), 0));
  qemu_.write("$" + packet + "#" + digits(bytes{checksum}));
  std::string reply = receive();
  // The stub answers an unknown packet with an empty one, and a failed request with "E" and a
  // number.
  if (reply.empty() || reply[0] == 'E') throw std::runtime_error("QEMU refuses " + packet);
  return reply;
}
