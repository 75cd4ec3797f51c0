// vmdtool: looks into, decodes and writes VMD video files.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "vmd/vmd.h"
#include "vmdenc/vmdenc.h"

namespace {

// Goes to standard output when help is asked for, and to standard error when the command is
// missing or unknown.
const char kUsage[] =
    "Usage:\n"
    "  vmdtool info FILE\n"
    "      Prints the header, the frames and their parts, sizes and methods.\n"
    "  vmdtool decode FILE OUTDIR|OUT.png [--frame N]\n"
    "      Decodes frames to PNG pictures: every frame into OUTDIR as\n"
    "      frame_0000.png, frame_0001.png, ... or, with --frame N, only frame N.\n"
    "      A name ending in .png receives one frame (N, or 0).\n"
    "  vmdtool encode OUT.vmd FRAME0.png [FRAME1.png ...] [--depth 8|16] [--at X,Y]\n"
    "      Writes a PNG sequence as a VMD file. --depth 8 (default): one palette\n"
    "      for the whole file, pixels use indices 10 to 245. --depth 16: 5-5-5 RGB.\n"
    "      --at X,Y: where the picture is placed on the canvas (default 0,0).\n"
    "  vmdtool --help\n";

// Returns 1 so that a command can print and leave in one statement. main keeps 2 for a missing or
// unknown command, which lets a script tell the two apart.
int fail(const std::string& message) {
  std::fprintf(stderr, "vmdtool: %s\n", message.c_str());
  return 1;
}

// The number must fill the whole string: "12" gives 12, while "12x" is refused because strtol
// stops at the x. The empty string is refused first, since strtol would stop at its terminator and
// pass the last test. out may be changed even when the result is false, and range checks are left
// to the callers.
bool parseInt(const char* s, long& out) {
  if (!s || !*s) return false;
  char* end = nullptr;
  out = std::strtol(s, &end, 10);
  return *end == 0;
}

// Compares the last four characters without regard to case, so "OUT.PNG" counts too. The cast to
// unsigned char is needed because tolower is undefined for negative char values.
bool endsWithPng(const std::string& s) {
  if (s.size() < 4) return false;
  std::string tail = s.substr(s.size() - 4);
  for (auto& c : tail) c = (char)std::tolower((unsigned char)c);
  return tail == ".png";
}

const char* typeName(int type) {
  switch (type) {
    case 0: return "end";
    case 2: return "video";
    case 6: return "movable";
    default: return "other";
  }
}

// Lists the parts from the frame index without decoding a picture, which is why openVmd gets no
// canvas here. Only the first bytes of a video part are read, straight from v->file, to name its
// method.
int cmdInfo(int argc, char** argv) {
  if (argc != 1) return fail("info takes one file (see --help)");
  VmdFile* v = openVmd(argv[0], nullptr);
  if (!v) return fail(std::string("cannot open ") + argv[0] + " as a VMD file");
  std::printf("file               %s (%u bytes)\n", argv[0], v->fileSize);
  std::printf("headerSize         %u\n", v->headerSize);
  std::printf("flags              0x%02X (pixel mode %d, %d byte%s per pixel)\n", v->flags, v->pixelMode,
              v->bytesPerPixel(), v->bytesPerPixel() == 1 ? "" : "s");
  std::printf("position           %d,%d\n", v->x, v->y);
  std::printf("size               %d x %d\n", v->width, v->height);
  std::printf("frameCount         %d\n", v->frameCount);
  std::printf("partsPerFrame      %d\n", v->partsPerFrame);
  std::printf("firstFrameOffset   %u\n", v->firstFrameOffset);
  std::printf("frameIndexOffset   %u\n", v->frameIndexOffset);
  std::printf("frameDataSize      %u\n", v->frameDataSize);
  std::printf("unpackBufferSize   %u\n", v->unpackBufferSize);
  // Colours are printed only in pixel mode 1, eight to a row. A new row starts at every multiple
  // of 8 except index 0, which follows the label.
  if (v->pixelMode == 1) {
    std::printf("palette            ");
    for (int i = 0; i < 256; ++i)
      std::printf("%s%02X%02X%02X", i == 0 ? "" : (i % 8 == 0 ? "\n                   " : " "), v->palette[i * 3],
                  v->palette[i * 3 + 1], v->palette[i * 3 + 2]);
    std::printf("\n");
  }
  std::printf("\nframe  position    part  type     size       left,top-right,bottom    method\n");
  std::map<std::string, int> methods;
  uint64_t total = 0;
  for (int f = 0; f < v->frames(); ++f) {
    // Parts of a frame are taken to lie back to back from the frame's index offset. With an offset
    // of 1000 and part sizes 200 and 50, the parts are shown at 1000 and 1200.
    uint32_t at = v->frameIndex[f];
    for (int p = 0; p < v->partCount(); ++p) {
      const VmdPart& part = *v->framePart(f, p);
      std::string method = "-";
      // A video part without data has no method byte to read. It shows "-" in its row and is
      // counted as "unchanged" in the summary.
      if (part.type == kVmdPartVideo && part.size > 0) {
        uint8_t m = 0;
        // If the seek or the read fails, the method becomes "?", which is counted like any other,
        // and the listing goes on.
        if (_llseek(v->file, (LONG)at, FILE_BEGIN) == (LONG)at && _lread(v->file, &m, 1) == 1) {
          method = std::to_string(m & 0x7F);
          // The top bit of the first byte marks LZSS packing and the low seven bits are the
          // method, so 0x82 prints as "2 + LZSS". Bytes 4 to 7 after it, lowest first, are
          // compared with the extended magic; a read of fewer than 8 bytes counts as plain LZSS.
          if (m & 0x80) {
            uint8_t head[8] = {};
            _llseek(v->file, (LONG)at + 1, FILE_BEGIN);
            UINT got = _lread(v->file, head, 8);
            bool ext = got == 8 && (head[4] | head[5] << 8 | head[6] << 16 | (uint32_t)head[7] << 24) ==
                                       kLzssExtendedMagic;
            method += ext ? " + LZSS extended" : " + LZSS";
          }
        } else {
          method = "?";
        }
        methods[method] += 1;
      } else if (part.type == kVmdPartVideo) {
        methods["unchanged"] += 1;
      }
      std::printf("%5d  %-10u  %4d  %-7s  %-9u  %6d,%d-%d,%d%*s%s\n", f, at, p, typeName(part.type), part.size,
                  part.left, part.top, part.right, part.bottom, 6, "", method.c_str());
      total += part.size;
      at += part.size;
      // An end part closes the frame, so later part slots are not listed. Its own size is already
      // in the total by then.
      if (part.type == kVmdPartEnd) break;
    }
  }
  std::printf("\nstored part bytes  %llu\n", (unsigned long long)total);
  for (auto& [m, n] : methods) std::printf("method %-20s %d part%s\n", m.c_str(), n, n == 1 ? "" : "s");
  closeVmd(v);
  return 0;
}

// Decodes into a memory canvas and writes PNGs from it. Once the file is open, an early return
// must close it, and after the buffers are allocated it must free those first.
int cmdDecode(int argc, char** argv) {
  std::vector<std::string> pos;
  // -1 stands for no --frame option; a negative number given by the user is refused.
  long only = -1;
  for (int i = 0; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--frame")) {
      if (i + 1 >= argc || !parseInt(argv[i + 1], only) || only < 0) return fail("--frame needs a frame number");
      ++i;
    } else {
      pos.push_back(argv[i]);
    }
  }
  if (pos.size() != 2) return fail("decode takes a file and an output (see --help)");
  // The canvas is handed to openVmd while still empty. Its size comes from the opened file, so its
  // fields are filled in below, before the first decodeFrame.
  FrameBuffer canvas;
  VmdFile* v = openVmd(pos[0].c_str(), &canvas);
  if (!v) return fail("cannot open " + pos[0] + " as a VMD file");
  int bpp = v->bytesPerPixel();
  if (v->width <= 0 || v->height <= 0) {
    closeVmd(v);
    return fail(pos[0] + ": the picture has no size");
  }
  if (v->frames() == 0) {
    closeVmd(v);
    return fail(pos[0] + ": the file has no frames");
  }
  if (only >= v->frames()) {
    // The count is copied out because v must not be used after closeVmd.
    int n = v->frames();
    closeVmd(v);
    return fail("frame " + std::to_string(only) + " does not exist (the file has " + std::to_string(n) + ")");
  }
  // Starts at zero, so a pixel that no frame has drawn comes out as index 0 or as the 16-bit value
  // 0.
  std::vector<uint8_t> pixels((size_t)v->width * v->height * bpp, 0);
  canvas.width = v->width;
  canvas.height = v->height;
  canvas.bitsPerPixel = bpp * 8;
  canvas.stride = v->width * bpp;
  canvas.bottomUp = true;
  canvas.pixels = pixels.data();
  // The canvas is just as large as the picture, so the position from the header is replaced by
  // 0,0.
  moveVmd(v, 0, 0);
  if (!allocateVmdBuffers(v)) {
    closeVmd(v);
    return fail(pos[0] + ": cannot allocate the work buffers");
  }
  bool single = endsWithPng(pos[1]);
  if (!single) {
    std::error_code ec;
    std::filesystem::create_directories(pos[1], ec);
    // The directory test decides, not ec: an existing directory is accepted, and a plain file of
    // that name is refused.
    if (!std::filesystem::is_directory(pos[1])) {
      freeVmdBuffers();
      closeVmd(v);
      return fail("cannot create the directory " + pos[1]);
    }
  }
  // --frame 7 stops at 7, a lone .png name stops at 0, and a directory without --frame runs to the
  // final frame.
  int last = only >= 0 ? (int)only : (single ? 0 : v->frames() - 1);
  std::vector<uint8_t> topDown(pixels.size());
  std::vector<vmdenc::Rgb> rgb;
  int status = 0;
  for (int f = 0; f <= last && status == 0; ++f) {
    // Frames are decoded in order from 0 even when only one is wanted, because a frame can leave
    // parts of the picture unchanged. With --frame 5, frames 0 to 4 are drawn on the canvas but
    // not written.
    decodeFrame(v, f);
    bool wanted = single ? f == last : (only < 0 || f == only);
    if (!wanted) continue;
    const size_t stride = (size_t)canvas.stride;
    // The canvas is bottom-up and PNG rows run from the top, so with height 3 output row 0 comes
    // from canvas row 2. The flip goes into a second buffer because the next frame draws over the
    // canvas as it is.
    for (int y = 0; y < canvas.height; ++y)
      std::memcpy(&topDown[y * stride], &pixels[(size_t)(canvas.height - 1 - y) * stride], stride);
    char name[32];
    std::snprintf(name, sizeof name, "frame_%04d.png", f);
    std::string out = single ? pos[1] : (std::filesystem::path(pos[1]) / name).string();
    std::string error;
    bool ok;
    if (bpp == 1) {
      ok = vmdenc::writePngIndexed(out, canvas.width, canvas.height, topDown.data(), v->palette, &error);
    } else {
      rgb.resize((size_t)canvas.width * canvas.height);
      // Each pixel is two bytes, low byte first: 0x34, 0x12 gives 0x1234.
      for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = vmdenc::fromRgb555((uint16_t)(topDown[2 * i] | topDown[2 * i + 1] << 8));
      ok = vmdenc::writePngRgb(out, canvas.width, canvas.height, rgb.data(), &error);
    }
    // A failed write ends the loop through status instead of returning, so the buffers and the
    // file are still released.
    if (!ok) status = fail(error);
  }
  freeVmdBuffers();
  closeVmd(v);
  return status;
}

int cmdEncode(int argc, char** argv) {
  std::vector<std::string> pos;
  long depth = 8, ax = 0, ay = 0;
  for (int i = 0; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--depth")) {
      if (i + 1 >= argc || !parseInt(argv[i + 1], depth) || (depth != 8 && depth != 16))
        return fail("--depth must be 8 or 16");
      ++i;
    } else if (!std::strcmp(argv[i], "--at")) {
      if (i + 1 >= argc) return fail("--at needs X,Y");
      // The value is taken before any option test, so "-5,3" works although it starts with a dash.
      // Both numbers must fit a signed 16-bit value.
      std::string s = argv[++i];
      size_t comma = s.find(',');
      if (comma == std::string::npos || !parseInt(s.substr(0, comma).c_str(), ax) ||
          !parseInt(s.substr(comma + 1).c_str(), ay) || ax < -32768 || ax > 32767 || ay < -32768 || ay > 32767)
        return fail("--at needs X,Y (two integers)");
    } else if (argv[i][0] == '-' && argv[i][1] == '-') {
      return fail(std::string("unknown option ") + argv[i]);
    } else {
      pos.push_back(argv[i]);
    }
  }
  if (pos.size() < 2) return fail("encode takes an output file and at least one PNG (see --help)");
  // pos[0] is the output, so the picture named by pos[i] goes to images[i - 1].
  std::vector<vmdenc::Image> images(pos.size() - 1);
  for (size_t i = 1; i < pos.size(); ++i) {
    std::string error;
    if (!vmdenc::readPng(pos[i], images[i - 1], &error)) return fail(error);
    if (images[i - 1].width != images[0].width || images[i - 1].height != images[0].height)
      return fail(pos[i] + ": all frames must have the size of the first");
  }
  vmdenc::Movie m;
  m.width = images[0].width;
  m.height = images[0].height;
  m.x = (int)ax;
  m.y = (int)ay;
  m.bytesPerPixel = depth == 8 ? 1 : 2;
  m.pixelMode = depth == 8 ? 1 : 3;
  if (depth == 8) {
    vmdenc::Quantizer q;
    // Every picture is added before the palette is built, since one palette serves all frames.
    // Mapping pixels to indices therefore needs a second pass over the pictures.
    for (auto& im : images) q.add(im.pixels.data(), im.pixels.size());
    q.build(m.palette);
    vmdenc::ColourMapper map(m.palette);
    for (auto& im : images) {
      std::vector<uint8_t> f(im.pixels.size());
      for (size_t i = 0; i < f.size(); ++i) f[i] = map.map(im.pixels[i]);
      m.frames.push_back(std::move(f));
    }
  } else {
    for (auto& im : images) {
      std::vector<uint8_t> f(im.pixels.size() * 2);
      for (size_t i = 0; i < im.pixels.size(); ++i) {
        uint16_t v = vmdenc::toRgb555(im.pixels[i]);
        // Low byte first, the order in which cmdDecode puts the pixel together again.
        f[2 * i] = (uint8_t)v;
        f[2 * i + 1] = (uint8_t)(v >> 8);
      }
      m.frames.push_back(std::move(f));
    }
  }
  std::vector<uint8_t> file;
  std::string error;
  // The whole file is built in memory first, so a failed encoding does not touch the output path.
  if (!vmdenc::encodeVmd(m, file, &error)) return fail(error);
  if (!vmdenc::writeFile(pos[0], file, &error)) return fail(error);
  std::printf("%s: %zu frame%s, %d x %d, %ld bits, %zu bytes\n", pos[0].c_str(), m.frames.size(),
              m.frames.size() == 1 ? "" : "s", m.width, m.height, depth, file.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::string cmd = argv[1];
  if (cmd == "--help" || cmd == "-h" || cmd == "help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (cmd == "info") return cmdInfo(argc - 2, argv + 2);
  if (cmd == "decode") return cmdDecode(argc - 2, argv + 2);
  if (cmd == "encode") return cmdEncode(argc - 2, argv + 2);
  std::fprintf(stderr, "vmdtool: unknown command %s\n", argv[1]);
  std::fputs(kUsage, stderr);
  return 2;
}
