#ifndef TESTS_SUPPORT_PYTHON_ORACLE_H
#define TESTS_SUPPORT_PYTHON_ORACLE_H

// Runs a Python script (standard library only) as an independent oracle: the
// script reads the file named by its first argument and prints its answers. An
// oracle asked many times keeps one Python process instead (Coprocess).

#include <spawn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

extern char** environ;

namespace oracle {

inline bool havePython() { return std::system("python3 -c 'pass' >/dev/null 2>&1") == 0; }

inline bool writeTemp(const std::string& content, std::string* path) {
    char name[] = "/tmp/korvath_oracle_XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) return false;
    const bool ok = write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    close(fd);
    *path = name;
    return ok;
}

// Returns the script's standard output, one entry per line; empty on failure.
inline std::vector<std::string> runPython(const std::string& script, const std::string& input) {
    std::vector<std::string> lines;
    std::string scriptPath, inputPath;
    if (!writeTemp(script, &scriptPath)) return lines;
    if (!writeTemp(input, &inputPath)) {
        std::remove(scriptPath.c_str());
        return lines;
    }
    const std::string cmd = "python3 " + scriptPath + " " + inputPath;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        std::string line;
        for (int c; (c = std::fgetc(p)) != EOF;) {
            if (c == '\n') {
                lines.push_back(line);
                line.clear();
            } else {
                line += static_cast<char>(c);
            }
        }
        if (pclose(p) != 0) lines.clear();
    }
    std::remove(scriptPath.c_str());
    std::remove(inputPath.c_str());
    return lines;
}

// Cuts input into pieces of the given lengths, in a form the scripts read back:
// the lengths on the first line, then the bytes.
inline std::string packPieces(const std::vector<std::string>& pieces) {
    std::string head, body;
    for (const std::string& p : pieces) {
        head += std::to_string(p.size()) + " ";
        body += p;
    }
    return head + "\n" + body;
}

// Python side of packPieces: defines `pieces`, a list of bytes objects.
const char* const kReadPieces =
    "import sys\n"
    "data = open(sys.argv[1], 'rb').read()\n"
    "nl = data.index(b'\\n')\n"
    "sizes = [int(x) for x in data[:nl].split()]\n"
    "pieces = []\n"
    "pos = nl + 1\n"
    "for n in sizes:\n"
    "    pieces.append(data[pos:pos + n])\n"
    "    pos += n\n";

// Bytes as hexadecimal digits, the way the scripts take them in (bytes.fromhex).
inline std::string toHex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char b : bytes) {
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    return hex;
}

// The bytes a line of hexadecimal digits stands for.
inline std::string fromHex(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// The project's one writing of yEnc as the gateway frames carry it, in Python, from the
// wire description: each byte plus 42; 0, 9, 10, 13, '.' and '=' after that are written
// as '=' and the value plus 64. Defines yenc(bytes) -> bytes and its inverse unyenc.
const char* const kYencDefinition =
    "def yenc(data):\n"
    "    out = bytearray()\n"
    "    for b in data:\n"
    "        e = (b + 42) % 256\n"
    "        if e in (0x00, 0x09, 0x0A, 0x0D, 0x2E, 0x3D):\n"
    "            out += bytes([0x3D, (e + 64) % 256])\n"
    "        else:\n"
    "            out.append(e)\n"
    "    return bytes(out)\n"
    "def unyenc(text):\n"
    "    out = bytearray()\n"
    "    escaped = False\n"
    "    for c in text:\n"
    "        if c == 0x3D and not escaped:\n"
    "            escaped = True\n"
    "            continue\n"
    "        if escaped:\n"
    "            c = (c - 64) % 256\n"
    "            escaped = False\n"
    "        out.append((c - 42) % 256)\n"
    "    return bytes(out)\n";

// A Python process kept for the life of the test program, for an oracle asked many times:
// it runs `definitions` once, then answers each request "function hex" with the hex of
// function(bytes), one line each, over a socket pair.
class Coprocess {
 public:
    explicit Coprocess(const std::string& definitions) {
        int ends[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
        const std::string script = definitions +
                                   "import sys\n"
                                   "for line in sys.stdin:\n"
                                   "    name, _, arg = line.strip().partition(' ')\n"
                                   "    try:\n"
                                   "        out = globals()[name](bytes.fromhex(arg)).hex()\n"
                                   "    except Exception:\n"
                                   "        out = '!'\n"
                                   "    sys.stdout.write(out + '\\n')\n"
                                   "    sys.stdout.flush()\n";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ends[1], 0);
        posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
        char* argv[] = {const_cast<char*>("python3"), const_cast<char*>("-c"), const_cast<char*>(script.c_str()),
                        nullptr};
        pid_t pid;
        const bool started = posix_spawnp(&pid, "python3", &actions, nullptr, argv, environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
        close(ends[1]);
        if (started) {
            fd_ = ends[0];
        } else {
            close(ends[0]);
        }
    }
    Coprocess(const Coprocess&) = delete;
    Coprocess& operator=(const Coprocess&) = delete;

    // False when the process is not there or could not answer.
    bool call(const std::string& function, const std::string& input, std::string* output) {
        std::lock_guard<std::mutex> guard(mutex_);
        if (fd_ < 0) return false;
        std::string request = function + " " + toHex(input) + "\n";
        for (size_t sent = 0; sent < request.size();) {
            const ssize_t put = send(fd_, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (put <= 0) return false;
            sent += static_cast<size_t>(put);
        }
        std::string line;
        char c;
        while (recv(fd_, &c, 1, 0) == 1) {
            if (c == '\n') {
                if (line == "!") return false;
                *output = fromHex(line);
                return true;
            }
            line += c;
        }
        return false;
    }

 private:
    std::mutex mutex_;
    int fd_ = -1;
};

// Each input through one of the yEnc functions above; empty when Python fails. One process
// serves the whole program: frames are decoded by the hundred.
inline std::vector<std::string> yencApplied(const char* function, const std::vector<std::string>& inputs) {
    static Coprocess* const python = new Coprocess(kYencDefinition);  // ends with the program
    std::vector<std::string> outputs(inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i) {
        if (!python->call(function, inputs[i], &outputs[i])) return std::vector<std::string>();
    }
    return outputs;
}

// The yEnc texts of the packets.
inline std::vector<std::string> yencode(const std::vector<std::string>& packets) {
    return yencApplied("yenc", packets);
}

// The packets yEnc texts stand for.
inline std::vector<std::string> ydecode(const std::vector<std::string>& texts) {
    return yencApplied("unyenc", texts);
}

// The text (UTF-8) in Python's own CP936 encoding; empty when Python fails.
inline std::string cp936(const std::string& utf8) {
    std::vector<std::string> lines = runPython(
        "import sys\n"
        "data = open(sys.argv[1], 'rb').read()\n"
        "print(data.decode('utf-8').encode('cp936').hex())\n",
        utf8);
    return lines.size() == 1 ? fromHex(lines[0]) : std::string();
}

}  // namespace oracle

#endif
