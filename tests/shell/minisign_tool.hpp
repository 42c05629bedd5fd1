// Debian's minisign command, for tests that need real signatures: a fresh key pair without
// a password, and signatures of files in the plain (legacy) or the prehashed form.
//
//   auto keys = testing::MinisignKeys::generate(dir);
//   std::string sig = testing::minisign_sign(keys, file);          // .minisig text
#pragma once

#include "shell/process.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace zv::testing {

inline std::string read_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_text(const std::filesystem::path& p, std::string_view text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

/// Runs a command to its end; its exit status, or -1 when it does not end in time.
inline int run_command(const std::vector<std::string>& argv) {
    Process p(argv, child_env({}));
    return p.wait_exit(std::chrono::seconds(30)).value_or(-1);
}

/// Standard base64 with padding (what update manifests and settings carry).
inline std::string base64(std::string_view bytes) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
        out += {alphabet[v >> 18], alphabet[(v >> 12) & 63], alphabet[(v >> 6) & 63], alphabet[v & 63]};
    }
    if (i + 1 == bytes.size()) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        out += {alphabet[v >> 18], alphabet[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == bytes.size()) {
        const unsigned v =
            (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out += {alphabet[v >> 18], alphabet[(v >> 12) & 63], alphabet[(v >> 6) & 63], '='};
    }
    return out;
}

struct MinisignKeys {
    std::filesystem::path public_file;
    std::filesystem::path secret_file;
    std::string public_text;  ///< the whole public-key file
    std::string key_line;     ///< its second line, "RW..."

    static MinisignKeys generate(const std::filesystem::path& dir, const std::string& name = "key") {
        MinisignKeys k{dir / (name + ".pub"), dir / (name + ".key"), {}, {}};
        const int rc =
            run_command({"minisign", "-G", "-W", "-p", k.public_file.string(), "-s", k.secret_file.string()});
        if (rc != 0) throw std::runtime_error("minisign -G failed (is Debian's minisign installed?)");
        k.public_text = read_text(k.public_file);
        std::istringstream lines(k.public_text);
        std::getline(lines, k.key_line);
        std::getline(lines, k.key_line);
        return k;
    }
};

enum class SignatureForm { prehashed, plain };

/// Signs `file` and returns the text of its .minisig file.
inline std::string minisign_sign(const MinisignKeys& keys, const std::filesystem::path& file,
                                 SignatureForm form = SignatureForm::prehashed,
                                 const std::string& trusted_comment = "zorvane test package") {
    auto sig = file;
    sig += ".minisig";
    std::vector<std::string> argv{"minisign", "-S",           "-s", keys.secret_file.string(),
                                  "-m",       file.string(),  "-x", sig.string(),
                                  "-t",       trusted_comment};
    if (form == SignatureForm::plain) argv.push_back("-l");
    if (run_command(argv) != 0) throw std::runtime_error("minisign -S failed");
    return read_text(sig);
}

}  // namespace zv::testing
