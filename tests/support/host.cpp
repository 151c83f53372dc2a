/*
 * Provides byte and text helpers, file access, temporary directories and child processes for the
 * tests. A child has a single socket as its input, output and error stream, and `read` takes one
 * byte at a time from it under one deadline. `read_until` and `finish` are loops over `read`;
 * `run` and `output_of` wrap a whole process life around `finish`.
 */
#include "tests/support/host.h"

#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <iomanip>
#include <random>
#include <sstream>
#include <utility>

bytes to_bytes(const std::string& text) {
  return {text.begin(), text.end()};
}

std::string hex(uint64_t value) {
  std::ostringstream text;
  // The width is a minimum: 0x1234 is padded to eight digits, while a value above 32 bits gets as
  // many as it needs.
  text << "0x" << std::hex << std::setfill('0') << std::setw(8) << value;
  return text.str();
}

command operator+(command first, const command& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

bytes noise(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  bytes result(size);
  for (uint8_t& byte : result) byte = static_cast<uint8_t>(random());
  return result;
}

void append(bytes& to, const bytes& more) {
  to.insert(to.end(), more.begin(), more.end());
}

void append_le(bytes& to, uint64_t value, size_t size) {
  // Low byte first, so 0x1234 with size 2 becomes 34 12. Higher bytes that do not fit in `size`
  // are dropped.
  for (; size > 0; --size, value >>= 8) to.push_back(static_cast<uint8_t>(value));
}

void store_le32(bytes& in, size_t offset, uint32_t value) {
  for (size_t i = 0; i < 4; ++i) in.at(offset + i) = static_cast<uint8_t>(value >> (8 * i));
}

std::string read_text(const fs::path& file) {
  const std::ifstream stream(file, std::ios::binary);
  if (!stream) throw std::runtime_error("cannot read " + file.string());
  std::ostringstream text;
  // For an empty file this sets the fail bit of `text`, but str() still returns an empty string.
  text << stream.rdbuf();
  return text.str();
}

bytes read_file(const fs::path& file) {
  return to_bytes(read_text(file));
}

fs::path write_file(const fs::path& file, const bytes& contents) {
  fs::create_directories(file.parent_path());
  std::ofstream stream(file, std::ios::binary);
  stream.write(reinterpret_cast<const char*>(contents.data()), std::ssize(contents));
  // The data may still sit in the stream's buffer. Flushing here brings out a write error that the
  // destructor would swallow.
  if (!stream.flush()) throw std::runtime_error("cannot write " + file.string());
  return file;
}

std::string sha256_of(const bytes& contents) {
  const scratch_directory scratch;
  write_file(scratch / "file", contents);
  // sha256sum prints 64 hexadecimal digits and then the file name, which is cut off.
  return output_of({"sha256sum", "file"}, scratch.path()).substr(0, 64);
}

scratch_directory::scratch_directory() {
  std::string name = fs::temp_directory_path() / "quarn-XXXXXX";
  // mkdtemp replaces the six X in place, so `name` holds the real path only after this call.
  if (mkdtemp(name.data()) == nullptr) throw std::runtime_error("cannot make " + name);
  path_ = name;
}

scratch_directory::~scratch_directory() {
  std::error_code ignored;
  // The overload with an error code does not throw; an exception that left a destructor would end
  // the test program.
  fs::remove_all(path_, ignored);
}

child_process::child_process(const command& arguments, const fs::path& directory)
    : name_(arguments.at(0)) {
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  int ends[2];
  // The close-on-exec flag keeps both original ends out of the new program. The copies that dup2
  // makes do not inherit the flag and stay open as its three streams.
  pid_ = socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0 ? fork() : -1;
  if (pid_ < 0) throw std::runtime_error("cannot start " + name_);
  if (pid_ == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // also when the test crashes
    for (int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) dup2(ends[1], stream);
    if (chdir(directory.c_str()) == 0) execvp(argv[0], argv.data());
    // The error stream is already the socket, so the message reaches the parent as output,
    // followed by status 127.
    perror(argv[0]);
    // Unlike exit, this runs no exit handlers and flushes no stdio buffers that the fork copied
    // from the test program.
    _exit(127);
  }
  // While the parent held this end too, `read` would never see the end of the stream.
  close(ends[1]);
  socket_ = ends[0];
}

child_process::~child_process() {
  // Zero means that `finish` has already reaped the child. kill(0, ...) would hit the test's own
  // process group.
  if (pid_ != 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  close(socket_);
}

void child_process::write(const std::string& text) const {
  send(socket_, text.data(), text.size(), MSG_NOSIGNAL);  // if it has gone, the next read tells
}

std::optional<char> child_process::read() {
  using namespace std::chrono;
  // The deadline counts from construction and not from this call, so a slow start leaves less time
  // for later reads.
  const auto left = duration_cast<milliseconds>(deadline_ - steady_clock::now()).count();
  pollfd readable = {socket_, POLLIN, 0};
  if (left <= 0 || poll(&readable, 1, static_cast<int>(left)) <= 0) {
    throw std::runtime_error(name_ + " has run out of time");
  }
  char byte = 0;
  return recv(socket_, &byte, 1, 0) == 1 ? std::optional(byte) : std::nullopt;
}

// Reading byte by byte consumes nothing after `text`, so the next call continues exactly there.
std::string child_process::read_until(const std::string& text) {
  std::string output;
  while (!output.ends_with(text)) {
    const std::optional<char> byte = read();
    if (!byte) throw std::runtime_error(name_ + " ended before \"" + text + "\":\n" + output);
    output += *byte;
  }
  return output;
}

child_process::result child_process::finish() {
  std::string output;
  while (const std::optional<char> byte = read()) output += *byte;
  int status = 0;
  waitpid(std::exchange(pid_, 0), &status, 0);
  // A child that a signal ended has no exit status and reports -1.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

child_process::result run(const command& arguments, const fs::path& directory) {
  return child_process(arguments, directory).finish();
}

std::string output_of(const command& arguments, const fs::path& directory) {
  const auto [status, output] = run(arguments, directory);
  if (status != 0) throw std::runtime_error(arguments[0] + " failed:\n" + output);
  return output;
}
