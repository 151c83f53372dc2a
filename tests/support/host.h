// Files and processes of the machine that runs the tests. Whatever goes wrong here throws.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using bytes = std::vector<uint8_t>;
using command = std::vector<std::string>;
namespace fs = std::filesystem;

bytes to_bytes(const std::string& text);
std::string hex(uint64_t value);  // as "0x00001234"
command operator+(command first, const command& second);

// Bytes that do not repeat and do not compress. The same seed gives the same bytes.
bytes noise(size_t size, uint32_t seed = 1);

void append(bytes& to, const bytes& more);
void append_le(bytes& to, uint64_t value, size_t size);
void store_le32(bytes& in, size_t offset, uint32_t value);

std::string read_text(const fs::path& file);
bytes read_file(const fs::path& file);
fs::path write_file(const fs::path& file, const bytes& contents);

std::string sha256_of(const bytes& contents);

class scratch_directory {
 public:
  scratch_directory();
  scratch_directory(const scratch_directory&) = delete;
  ~scratch_directory();

  [[nodiscard]] const fs::path& path() const { return path_; }
  fs::path operator/(const fs::path& name) const { return path_ / name; }

 private:
  fs::path path_;
};

// A process that ends with its owner at the latest, and that has four minutes for all its work.
class child_process {
 public:
  explicit child_process(const command& arguments, const fs::path& directory = ".");
  child_process(const child_process&) = delete;
  ~child_process();

  void write(const std::string& text) const;

  // The next byte of its standard output and error, or nothing once both are closed.
  std::optional<char> read();

  // Returns all that it wrote, up to and including `text`.
  std::string read_until(const std::string& text);

  struct result {
    int status;
    std::string output;
  };
  result finish();

 private:
  pid_t pid_;
  int socket_;
  std::string name_;
  std::chrono::steady_clock::time_point deadline_ =
      std::chrono::steady_clock::now() + std::chrono::minutes(4);
};

child_process::result run(const command& arguments, const fs::path& directory = ".");

// Returns the output of a command that has to succeed.
std::string output_of(const command& arguments, const fs::path& directory = ".");
