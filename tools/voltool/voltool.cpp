// voltool: create, fill, inspect and compact volume files.
//
//   voltool create VOL --entries N [--names BYTES]
//   voltool add VOL FILE [--name NAME | --id N] [--coding stored|rle|lzh]
//   voltool list VOL [--json]
//   voltool extract VOL NAME|ID [-o FILE]
//   voltool remove VOL NAME|ID
//   voltool compact VOL NEWVOL [--entries N] [--names BYTES]

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "stream/stream.h"
#include "stream/volume.h"

namespace {

const char* const kUsage =
    "usage: voltool COMMAND ...\n"
    "\n"
    "  create VOL --entries N [--names BYTES]\n"
    "      write a new, empty volume with N directory slots and a name area of\n"
    "      BYTES bytes (default 32 per slot; 0: numbered entries only)\n"
    "  add VOL FILE [--name NAME | --id N] [--coding stored|rle|lzh]\n"
    "      add or replace an entry with the bytes of FILE (default: named after\n"
    "      FILE, stored)\n"
    "  list VOL [--json]\n"
    "      one line per entry: name or id, size, stored size, coding\n"
    "  extract VOL NAME|ID [-o FILE]\n"
    "      write an entry's decoded bytes to FILE (default: standard output)\n"
    "  remove VOL NAME|ID\n"
    "      free an entry's directory slot (its bytes stay until compact)\n"
    "  compact VOL NEWVOL [--entries N] [--names BYTES]\n"
    "      copy every entry into a new volume (default: same slots and name area)\n"
    "\n"
    "IDs are decimal or 0x-prefixed hexadecimal. An argument that names no entry\n"
    "but reads as a number is taken as an id.\n";

// The format may hold up to two %s, and printf ignores arguments it does not use. Text from the
// user must go in as a or b, not as the format, where a percent sign would be interpreted.
int fail(const char* format, const std::string& a = "", const std::string& b = "") {
  std::fprintf(stderr, "voltool: ");
  std::fprintf(stderr, format, a.c_str(), b.c_str());
  std::fprintf(stderr, "\n");
  return 1;
}

// Returns 2 for a mistake in the command line, where fail returns 1 for an operation that did not
// work.
int usage(const char* message) {
  std::fprintf(stderr, "voltool: %s\n\n%s", message, kUsage);
  return 2;
}

// Reads decimal, or hexadecimal after 0x: "0x1F" gives 31, and "010" gives ten, not an octal
// eight. A leading minus is refused because strtoull would wrap it to a huge value. errno is
// cleared first since strtoull sets it only on overflow. A bare "0x" is read as decimal, stops at
// the x and fails. out keeps its old value on failure.
bool parseNumber(const std::string& s, uint64_t max, uint64_t& out) {
  if (s.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
  const unsigned long long v = std::strtoull(s.c_str() + (hex ? 2 : 0), &end, hex ? 16 : 10);
  if (errno || !end || *end || s[0] == '-' || v > max) return false;
  out = v;
  return true;
}

// Folds only the letters A to Z. The loop stops at the end of the shorter text, and the final
// comparison is true only if both end there.
bool sameText(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    char x = *a, y = *b;
    if (x >= 'A' && x <= 'Z') x = char(x + 32);
    if (y >= 'A' && y <= 'Z') y = char(y + 32);
    if (x != y) return false;
  }
  return *a == *b;
}

// A directory counts as no file, so it is reported as missing instead of being opened.
bool fileExists(const std::string& path) {
  const DWORD a = GetFileAttributes(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

const char* codingName(int c) {
  switch (c) {
    case VolumeStored: return "stored";
    case VolumeRLE: return "rle";
    case VolumeLZH: return "lzh";
    default: return "unknown";
  }
}

// Gives both notations that the command line accepts, for instance "255 (0x000000FF)".
std::string idText(uint32_t id) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%" PRIu32 " (0x%08" PRIX32 ")", id, id);
  return buf;
}

std::string jsonString(const char* s) {
  std::string out = "\"";
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s); *p; ++p) {
    if (*p == '"' || *p == '\\') {
      out += '\\';
      out += char(*p);
    } else if (*p < 0x20 || *p >= 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", *p);
      out += buf;
    } else {
      out += char(*p);
    }
  }
  return out + "\"";
}

// Options after the positional arguments.
struct Args {
  std::vector<std::string> positional;
  std::vector<std::pair<std::string, std::string>> options;  // name, value
  std::vector<std::string> flags;
  // Empty when parsing succeeded. Otherwise parsing stopped at the mistake and the lists are
  // incomplete, so the commands look at this first.
  std::string error;
};

// Options and positional arguments may be mixed in any order. An option's value is taken as it
// stands, even if it starts with a dash. Each command passes the names it knows, and anything else
// starting with a dash is an error.
Args parseArgs(int argc, char** argv, int from, const std::vector<std::string>& withValue,
               const std::vector<std::string>& flags) {
  Args a;
  for (int i = from; i < argc; ++i) {
    std::string s = argv[i];
    bool known = false;
    for (const auto& o : withValue) {
      if (s == o) {
        if (i + 1 >= argc) {
          a.error = "missing value for " + s;
          return a;
        }
        a.options.emplace_back(s, argv[++i]);
        known = true;
      }
    }
    for (const auto& f : flags) {
      if (s == f) {
        a.flags.push_back(s);
        known = true;
      }
    }
    if (known) continue;
    // A lone "-" is too short to be an option and counts as positional.
    if (s.size() > 1 && s[0] == '-') {
      a.error = "unknown option " + s;
      return a;
    }
    a.positional.push_back(s);
  }
  return a;
}

// The last occurrence wins when an option is repeated. The pointer leads into a.options, so it is
// valid only while the Args object lives unchanged; null means the option was not given.
const std::string* option(const Args& a, const char* name) {
  const std::string* found = nullptr;
  for (const auto& o : a.options)
    if (o.first == name) found = &o.second;
  return found;
}

bool hasFlag(const Args& a, const char* name) {
  for (const auto& f : a.flags)
    if (f == name) return true;
  return false;
}

// Opens a volume for reading or writing, with the tool's messages.
template <class Volume>
int openExisting(Volume& v, const std::string& path) {
  // Tested separately so that a missing file gets a different message from one that is there but
  // cannot be opened as a volume.
  if (!fileExists(path)) return fail("%s: no such volume", path);
  if (!v.openVolume(path.c_str())) return fail("%s: not a volume, or malformed", path);
  return 0;
}

// Finds an entry by name, or by id when no name matches and the text is a number.
struct Key {
  bool found = false;
  // Says which of the two keys below applies: name when true, id when false. Neither means
  // anything unless found is set.
  bool named = false;
  uint32_t id = 0;
  std::string name;
};

// A size of 0 or more means the entry exists, so empty entries are found too. Names come first: if
// one entry is named "12" and another has the id 12, the text 12 picks the named one.
Key findKey(VolumeStream& v, const std::string& text) {
  Key k;
  if (v.getEntrySize(text.c_str()) >= 0) {
    k.found = k.named = true;
    k.name = text;
    return k;
  }
  uint64_t n;
  if (parseNumber(text, 0xFFFFFFFEu, n) && v.getEntrySize(uint32_t(n)) >= 0) {
    k.found = true;
    k.id = uint32_t(n);
  }
  return k;
}

// The size must be known and not negative. An empty file succeeds without a read, as there is
// nothing to fetch.
bool readWholeFile(const std::string& path, std::vector<uint8_t>& out) {
  FileRStream f(path.c_str());
  if (f.getStatus() != StreamStatus::Ok) return false;
  const int32_t size = f.getSize();
  if (size < 0) return false;
  out.resize(size_t(size));
  return size == 0 || f.read(size, out.data());
}

// Parsing starts at index 2 here and in the other commands, after the program name and the
// command.
int cmdCreate(int argc, char** argv) {
  Args a = parseArgs(argc, argv, 2, {"--entries", "--names"}, {});
  if (!a.error.empty()) return usage(a.error.c_str());
  if (a.positional.size() != 1) return usage("create needs exactly one volume");
  const std::string* entries = option(a, "--entries");
  if (!entries) return usage("create needs --entries N");
  uint64_t n = 0, names = 0;
  if (!parseNumber(*entries, 10000000, n)) return usage("--entries needs a count up to 10000000");
  // The default is 32 bytes per slot, so 100 entries get 3200 bytes. The largest count would give
  // 320000000, above the limit for --names, and is cut to 268435456 below.
  names = n * 32;
  if (const std::string* s = option(a, "--names"); s && !parseNumber(*s, 0x10000000, names))
    return usage("--names needs a byte count up to 268435456");
  if (names > 0x10000000) names = 0x10000000;
  VolumeRWStream v;
  if (!v.createVolume(a.positional[0].c_str(), int32_t(n), int32_t(names)))
    return fail("%s: cannot write the volume", a.positional[0]);
  v.closeVolume();
  return 0;
}

// The options are checked and the input file is read before the volume is opened for writing, so a
// mistake in either leaves the volume as it was.
int cmdAdd(int argc, char** argv) {
  Args a = parseArgs(argc, argv, 2, {"--name", "--id", "--coding"}, {});
  if (!a.error.empty()) return usage(a.error.c_str());
  if (a.positional.size() != 2) return usage("add needs a volume and a file");
  const std::string& vol = a.positional[0];
  const std::string& file = a.positional[1];
  const std::string* name = option(a, "--name");
  const std::string* idText = option(a, "--id");
  if (name && idText) return usage("give --name or --id, not both");
  int32_t coding = VolumeStored;
  if (const std::string* c = option(a, "--coding")) {
    if (*c == "stored") coding = VolumeStored;
    else if (*c == "rle") coding = VolumeRLE;
    else if (*c == "lzh") coding = VolumeLZH;
    else return usage("--coding is stored, rle or lzh");
  }
  uint64_t id = 0;
  // This is the limit findKey uses as well, so an id accepted here can be named again in extract
  // and remove.
  if (idText && !parseNumber(*idText, 0xFFFFFFFEu, id)) return usage("--id needs a number below 0xFFFFFFFF");
  std::string entryName;
  if (!idText) {
    if (name) {
      entryName = *name;
    } else {
      // Keeps what follows the last slash, backslash or colon, so "art/logo.bin" is stored as
      // "logo.bin". A path ending in a separator leaves an empty name, which is refused below.
      const size_t cut = file.find_last_of("/\\:");
      entryName = cut == std::string::npos ? file : file.substr(cut + 1);
    }
    if (entryName.empty()) return usage("the entry name is empty");
  }
  std::vector<uint8_t> data;
  if (!fileExists(file) || !readWholeFile(file, data)) return fail("%s: cannot read the file", file);
  // Keeps the casts of the size to int32_t below within range.
  if (data.size() > 0x7FFFFFFFu) return fail("%s: file too large", file);

  VolumeRWStream v;
  if (int rc = openExisting(v, vol)) return rc;
  // Stored entries give their size up front (a same-size entry is then
  // rewritten in place); coded ones take their real coded length.
  const int32_t size = coding == VolumeStored ? int32_t(data.size()) : 0;
  const bool created = idText ? v.createEntry(uint32_t(id), coding, size)
                              : v.createEntry(entryName.c_str(), coding, size);
  // The leading :: is needed because the local option pointer idText hides the function of that
  // name.
  const std::string label = idText ? "id " + ::idText(uint32_t(id)) : entryName;
  if (!created) {
    // The two cases of a full volume have their own messages because compacting into a larger
    // volume cures them.
    switch (v.getCreateError()) {
      case VolumeRWStream::CreateError::DirectoryFull:
        return fail("%s: the directory is full (compact into a volume with more --entries)", vol);
      case VolumeRWStream::CreateError::NameAreaFull:
        return fail("%s: no room for the name '%s' in the name area (compact with more --names)", vol, label);
      default:
        return fail("%s: cannot create the entry '%s'", vol, label);
    }
  }
  // An empty file needs no write, as createEntry has already made the entry. The stream status is
  // checked even when the write reports success.
  const bool wrote = data.empty() || v.write(int32_t(data.size()), data.data());
  const StreamStatus st = v.getStatus();
  if (!wrote || (st != StreamStatus::Ok)) return fail("%s: writing '%s' failed", vol, label);
  // The entry is closed before the volume that holds it.
  v.close();
  v.closeVolume();
  return 0;
}

int cmdList(int argc, char** argv) {
  Args a = parseArgs(argc, argv, 2, {}, {"--json"});
  if (!a.error.empty()) return usage(a.error.c_str());
  if (a.positional.size() != 1) return usage("list needs exactly one volume");
  VolumeRStream v;
  if (int rc = openExisting(v, a.positional[0])) return rc;
  const bool json = hasFlag(a, "--json");
  int32_t live = 0;
  // Counted in a pass of its own because the JSON header prints the number before the first entry.
  for (int32_t i = 0; i < v.getEntryCount(); ++i)
    if (!v.getEntry(i)->isFree()) ++live;
  if (json) {
    std::printf("{\"volume\": %s, \"slots\": %d, \"live\": %d, \"nameCapacity\": %d, \"nameUsed\": %d, \"entries\": [",
                jsonString(a.positional[0].c_str()).c_str(), int(v.getEntryCount()), int(live),
                int(v.getNameCapacity()), int(v.getNameUsed()));
  }
  bool first = true;
  for (int32_t i = 0; i < v.getEntryCount(); ++i) {
    const VolumeEntry& e = *v.getEntry(i);
    if (e.isFree()) continue;
    // This may be null, which is printed as an empty string in JSON and as "?" in the text list.
    const char* name = v.getEntryName(e);
    const int32_t stored = v.getStoredSize(e);
    if (json) {
      // The comma goes before every entry but the first, so none trails after the last one. An
      // empty volume ends up with a plain [] because the closing newline also depends on first.
      std::printf("%s\n  {", first ? "" : ",");
      if (e.named) {
        std::printf("\"name\": %s", jsonString(name ? name : "").c_str());
      } else {
        std::printf("\"id\": %" PRIu32 ", \"hex\": \"0x%08" PRIX32 "\"", e.key, e.key);
      }
      std::printf(", \"size\": %d, \"stored\": %d, \"coding\": \"%s\", \"offset\": %d}", int(e.size),
                  int(stored), codingName(e.compression), int(e.blockOffset));
    } else {
      // The # tells a numbered entry from one whose name is made of digits. The field width pads
      // short labels but does not cut long ones.
      const std::string label = e.named ? std::string(name ? name : "?") : "#" + idText(e.key);
      std::printf("%-32s %10d %10d  %s\n", label.c_str(), int(e.size), int(stored), codingName(e.compression));
    }
    first = false;
  }
  if (json) std::printf("%s]}\n", first ? "" : "\n");
  return 0;
}

// The output file is opened only after the entry has been found and opened, so a mistyped name
// does not wipe an existing file.
int cmdExtract(int argc, char** argv) {
  Args a = parseArgs(argc, argv, 2, {"-o"}, {});
  if (!a.error.empty()) return usage(a.error.c_str());
  if (a.positional.size() != 2) return usage("extract needs a volume and an entry");
  const std::string& vol = a.positional[0];
  VolumeRStream v;
  if (int rc = openExisting(v, vol)) return rc;
  const Key k = findKey(v, a.positional[1]);
  if (!k.found) return fail("%s: no entry '%s'", vol, a.positional[1]);
  const int32_t size = k.named ? v.getEntrySize(k.name.c_str()) : v.getEntrySize(k.id);
  if (!(k.named ? v.openEntry(k.name.c_str()) : v.openEntry(k.id)))
    return fail("%s: entry '%s' is malformed", vol, a.positional[1]);
  // Streamed in pieces: the size comes from the file and may be anything.
  HANDLE h = INVALID_HANDLE_VALUE;
  FileWStream file;
  const std::string* out = option(a, "-o");
  if (out) {
    // CREATE_ALWAYS empties a file that is already there, and the share mode 0 keeps others from
    // opening it during the copy.
    h = CreateFile(out->c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return fail("%s: cannot write the file", *out);
    file.attach(h);
  }
  std::vector<uint8_t> chunk(64 * 1024);
  int rc = 0;
  // Copies at most 64 KB at a time: 150000 bytes go as 65536, 65536 and 18928. A size of 0 or less
  // writes nothing, and any failure sets rc, which ends the loop.
  for (int32_t left = size > 0 ? size : 0; left > 0 && rc == 0;) {
    const int32_t n = left < int32_t(chunk.size()) ? left : int32_t(chunk.size());
    if (!v.read(n, chunk.data()) || v.getStatus() != StreamStatus::Ok) {
      rc = fail("%s: entry '%s' is malformed (its data ends early)", vol, a.positional[1]);
    } else if (out ? !file.write(n, chunk.data())
                   : std::fwrite(chunk.data(), 1, size_t(n), stdout) != size_t(n)) {
      rc = fail("%s: writing failed", out ? *out : std::string("standard output"));
    }
    left -= n;
  }
  v.close();
  if (out) {
    file.close();
    // The handle was opened here and is closed here. This has to come before DeleteFile, because
    // Windows refuses to delete a file held open without delete sharing.
    CloseHandle(h);
    if (rc != 0) DeleteFile(out->c_str());  // no partial copies
  } else {
    // Bytes already sent to standard output cannot be taken back, so after a failure the caller
    // has to go by the exit code.
    std::fflush(stdout);
  }
  return rc;
}

int cmdRemove(int argc, char** argv) {
  Args a = parseArgs(argc, argv, 2, {}, {});
  if (!a.error.empty()) return usage(a.error.c_str());
  if (a.positional.size() != 2) return usage("remove needs a volume and an entry");
  const std::string& vol = a.positional[0];
  VolumeRWStream v;
  if (int rc = openExisting(v, vol)) return rc;
  // The lookup is the one extract uses, so the same text picks the same entry in both commands,
  // with names before ids.
  const Key k = findKey(v, a.positional[1]);
  if (!k.found) return fail("%s: no entry '%s'", vol, a.positional[1]);
  const bool ok = k.named ? v.removeEntry(k.name.c_str()) : v.removeEntry(k.id);
  if (!ok) return fail("%s: cannot remove '%s'", vol, a.positional[1]);
  v.closeVolume();
  return 0;
}

// Copies the entries into a second file, which is where the space of removed ones is given up. The
// limits are checked before copyVolume, so a directory or name area that is too small is reported
// without starting the new file.
int cmdCompact(int argc, char** argv) {
  Args a = parseArgs(argc, argv, 2, {"--entries", "--names"}, {});
  if (!a.error.empty()) return usage(a.error.c_str());
  if (a.positional.size() != 2) return usage("compact needs a volume and a new volume");
  const std::string& vol = a.positional[0];
  const std::string& out = a.positional[1];
  char fullIn[MAX_PATH] = {}, fullOut[MAX_PATH] = {};
  // Full paths catch two spellings of one file, such as "a.vol" and ".\A.VOL", which would
  // otherwise make the volume its own target. The buffers start zeroed, so if no full path is
  // written for the source, only the plain comparison above counts.
  GetFullPathName(vol.c_str(), MAX_PATH, fullIn, nullptr);
  GetFullPathName(out.c_str(), MAX_PATH, fullOut, nullptr);
  if (vol == out || (fullIn[0] && sameText(fullIn, fullOut)))
    return fail("%s: the new volume must be another file", out);
  VolumeRWStream v;
  if (int rc = openExisting(v, vol)) return rc;
  // The old volume's capacities are the defaults; an option replaces its value only when given.
  uint64_t entries = uint64_t(v.getEntryCount()), names = uint64_t(v.getNameCapacity());
  if (const std::string* s = option(a, "--entries"); s && !parseNumber(*s, 10000000, entries))
    return usage("--entries needs a count up to 10000000");
  if (const std::string* s = option(a, "--names"); s && !parseNumber(*s, 0x10000000, names))
    return usage("--names needs a byte count up to 268435456");
  int32_t live = 0;
  uint64_t nameBytes = 0;
  for (int32_t i = 0; i < v.getEntryCount(); ++i) {
    const VolumeEntry& e = *v.getEntry(i);
    if (e.isFree()) continue;
    ++live;
    // A name needs its length plus a terminating zero, so "logo" takes 5 bytes. An entry for which
    // no name is returned adds nothing.
    if (const char* n = v.getEntryName(e)) nameBytes += std::strlen(n) + 1;
  }
  // Live entries count here, not slots: a volume of 100 slots with 40 in use fits into --entries
  // 40.
  if (uint64_t(live) > entries)
    return fail("%s: %s entries do not fit the new directory", vol, std::to_string(live));
  if (nameBytes > names) return fail("%s: the names need %s bytes of name area", vol, std::to_string(nameBytes));
  if (!v.copyVolume(out.c_str(), int32_t(entries), int32_t(names)))
    return fail("%s: copying into %s failed (a malformed entry?)", vol, out);
  v.closeVolume();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage("no command");
  const std::string cmd = argv[1];
  if (cmd == "--help" || cmd == "-h" || cmd == "help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  // Looked for before any command runs, so --help in any position prints the help and changes no
  // volume, even where it would have been an option's value.
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
  }
  if (cmd == "create") return cmdCreate(argc, argv);
  if (cmd == "add") return cmdAdd(argc, argv);
  if (cmd == "list") return cmdList(argc, argv);
  if (cmd == "extract") return cmdExtract(argc, argv);
  if (cmd == "remove") return cmdRemove(argc, argv);
  if (cmd == "compact") return cmdCompact(argc, argv);
  // The joined string is a temporary that lives until the end of this statement, long enough for
  // usage to print it.
  return usage(("unknown command " + cmd).c_str());
}
