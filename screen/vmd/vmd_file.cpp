// Opening VMD files through the system layer's file calls.
#include "vmd/vmd.h"

VmdFile* vmdLoad(VmdFile* file, FrameBuffer* frameBuffer);
void vmdRelease(VmdFile* file);
VmdFile* vmdNewRecord();

namespace {

// A failed read and the end of the file both come back as 0, so callers cannot tell them apart.
// The position moves only by the bytes really delivered, which keeps it in step with the handle.
uint32_t readFile(VmdFile* file, void* buffer, uint32_t bytes) {
  UINT got = _lread(file->file, buffer, bytes);
  if (got == (UINT)HFILE_ERROR) return 0;
  file->position += got;
  return got;
}

bool seekFile(VmdFile* file, uint32_t position) {
  // _llseek takes a signed offset, so a larger value would turn negative in the cast.
  if (position > 0x7FFFFFFFu) return false;
  LONG at = _llseek(file->file, (LONG)position, FILE_BEGIN);
  if (at < 0) return false;
  file->position = (uint32_t)at;
  return true;
}

void closeFile(VmdFile* file) {
  if (file->file != HFILE_ERROR) _lclose(file->file);
  file->file = HFILE_ERROR;
}

}  // namespace

VmdFile* openVmd(const char* path, FrameBuffer* frameBuffer) {
  if (!path) return nullptr;
  HFILE handle = _lopen(path, OF_READ);
  if (handle == HFILE_ERROR) return nullptr;
  VmdFile* file = vmdNewRecord();
  if (!file) {
    _lclose(handle);
    return nullptr;
  }
  file->file = handle;
  file->readFile = readFile;
  file->seekFile = seekFile;
  file->closeFile = closeFile;
  // Seeking to the end yields the size; the handle must then go back to the start to agree with
  // position 0.
  LONG end = _llseek(handle, 0, FILE_END);
  file->fileSize = end > 0 ? (uint32_t)end : 0;
  _llseek(handle, 0, FILE_BEGIN);
  file->position = 0;
  if (!vmdLoad(file, frameBuffer)) {
    vmdRelease(file);
    return nullptr;
  }
  return file;
}
