// A file source that reads the file in large pieces and hands out parts of
// them. A demuxer pulls each compressed audio frame on its own (some 47 a
// second, a few hundred bytes each): the stock file source makes every pull a
// read into a newly allocated buffer, which cost a waveform decode a
// twentieth of its time in system calls and allocations; here most pulls
// share a part of the piece read last. Reads, not a mapping: a file cut short
// while it is decoded then ends the stream early instead of faulting.
#include <gst/base/gstbasesrc.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <string>

#include "mono_mix.hpp"
#include "ve/base/handover.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ve::codec::detail {

namespace {

// Each read takes at least this much, from the offset asked for on.
constexpr guint64 kPieceBytes = 256 * 1024;

struct ChunkedSrc {
  GstBaseSrc parent;
  // GstBaseSrc can stop the source on two threads at once: an element linked
  // behind it asks from a streaming thread whether it can be pulled from,
  // which starts and stops a source not yet started, while the application's
  // state change stops it too, and the base class's started check is not held
  // across either stop. Every call takes this, so a second stop finds nothing
  // left to release.
  std::mutex* lock;
  std::string* location;
  int fd;
  guint64 size;
  GstMemory* piece;  // the last piece read, from piece_offset on; each part handed out keeps it
  guint64 piece_offset;
};

struct ChunkedSrcClass {
  GstBaseSrcClass parent_class;
};

GType chunked_src_get_type();
#define VE_CHUNKED_SRC(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), chunked_src_get_type(), ChunkedSrc))
G_DEFINE_TYPE(ChunkedSrc, chunked_src, GST_TYPE_BASE_SRC)

void drop_piece(ChunkedSrc& self) {
  if (self.piece) gst_memory_unref(self.piece);
  self.piece = nullptr;
  self.piece_offset = 0;
}

gboolean chunked_src_start(GstBaseSrc* base) {
  ve::base::HandedOver handed(base);  // made on another thread (chunked_src_init)
  auto& self = *VE_CHUNKED_SRC(base);
  std::lock_guard held(*self.lock);
  self.fd = ::open(self.location->c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (self.fd < 0 || ::fstat(self.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (self.fd >= 0) ::close(self.fd);
    self.fd = -1;
    GST_ELEMENT_ERROR(base, RESOURCE, OPEN_READ, ("Could not open %s", self.location->c_str()), (nullptr));
    return FALSE;
  }
  self.size = static_cast<guint64>(st.st_size);
  return TRUE;
}

gboolean chunked_src_stop(GstBaseSrc* base) {
  ve::base::HandedOver handed(base);
  auto& self = *VE_CHUNKED_SRC(base);
  std::lock_guard held(*self.lock);
  drop_piece(self);
  if (self.fd >= 0) ::close(self.fd);
  self.fd = -1;
  self.size = 0;
  return TRUE;
}

gboolean chunked_src_get_size(GstBaseSrc* base, guint64* size) {
  ve::base::HandedOver handed(base);
  auto& self = *VE_CHUNKED_SRC(base);
  std::lock_guard held(*self.lock);
  if (self.fd < 0) return FALSE;
  *size = self.size;
  return TRUE;
}

gboolean chunked_src_is_seekable(GstBaseSrc*) { return TRUE; }

// Reads the piece from `offset` on; false on a read error.
bool read_piece(ChunkedSrc& self, guint64 offset, guint64 wanted) {
  drop_piece(self);
  const guint64 length = std::min(std::max(wanted, kPieceBytes), self.size - offset);
  GstMemory* memory = gst_allocator_alloc(nullptr, length, nullptr);
  GstMapInfo map;
  if (!memory || !gst_memory_map(memory, &map, GST_MAP_WRITE)) {
    if (memory) gst_memory_unref(memory);
    return false;
  }
  guint64 got = 0;
  while (got < length) {
    const ssize_t n = ::pread(self.fd, map.data + got, length - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // cut short since it was opened: what was read is all there is
    got += static_cast<guint64>(n);
  }
  gst_memory_unmap(memory, &map);
  if (got == 0) {
    gst_memory_unref(memory);
    return false;
  }
  gst_memory_resize(memory, 0, got);
  self.piece = memory;
  self.piece_offset = offset;
  return true;
}

GstFlowReturn chunked_src_create(GstBaseSrc* base, guint64 offset, guint length, GstBuffer** out) {
  ve::base::HandedOver handed(base);
  auto& self = *VE_CHUNKED_SRC(base);
  std::lock_guard held(*self.lock);
  if (self.fd < 0) return GST_FLOW_ERROR;
  if (offset >= self.size) return GST_FLOW_EOS;
  const guint64 wanted = std::min<guint64>(length, self.size - offset);
  const auto in_piece = [&] {
    return self.piece && offset >= self.piece_offset && offset + wanted <= self.piece_offset + self.piece->size;
  };
  if (!in_piece()) {
    if (!read_piece(self, offset, wanted)) return GST_FLOW_EOS;
  }
  const guint64 n = std::min<guint64>(wanted, self.piece_offset + self.piece->size - offset);
  GstBuffer* buffer = gst_buffer_new();
  gst_buffer_append_memory(
      buffer, gst_memory_share(self.piece, static_cast<gssize>(offset - self.piece_offset), static_cast<gssize>(n)));
  GST_BUFFER_OFFSET(buffer) = offset;
  GST_BUFFER_OFFSET_END(buffer) = offset + n;
  ve::base::hand_over(buffer);
  *out = buffer;
  return GST_FLOW_OK;
}

void chunked_src_finalize(GObject* object) {
  ve::base::take_over(object);
  auto& self = *VE_CHUNKED_SRC(object);
  drop_piece(self);
  if (self.fd >= 0) ::close(self.fd);
  delete self.location;
  delete self.lock;
  G_OBJECT_CLASS(chunked_src_parent_class)->finalize(object);
}

void chunked_src_class_init(ChunkedSrcClass* klass) {
  auto* element = GST_ELEMENT_CLASS(klass);
  gst_element_class_add_pad_template(element,
                                     gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, gst_caps_new_any()));
  gst_element_class_set_static_metadata(element, "Chunked file source", "Source/File",
                                        "Reads a file in large pieces and hands out parts of them", "Quillaro");
  auto* src = GST_BASE_SRC_CLASS(klass);
  src->start = chunked_src_start;
  src->stop = chunked_src_stop;
  src->get_size = chunked_src_get_size;
  src->is_seekable = chunked_src_is_seekable;
  src->create = chunked_src_create;
  G_OBJECT_CLASS(klass)->finalize = chunked_src_finalize;
  // The first pipeline to make one of these sets the class up; GObject has it
  // done before any thread makes an instance.
  ve::base::hand_over(klass);
}

void chunked_src_init(ChunkedSrc* self) {
  ve::base::take_over(G_OBJECT_GET_CLASS(self));
  self->lock = new std::mutex();
  self->location = new std::string();
  self->fd = -1;
  self->size = 0;
  self->piece = nullptr;
  self->piece_offset = 0;
  gst_base_src_set_format(GST_BASE_SRC(self), GST_FORMAT_BYTES);
  ve::base::hand_over(self);
}

}  // namespace

GstElement* make_chunked_file_src(const std::filesystem::path& path) {
  auto* e = GST_ELEMENT(g_object_new(chunked_src_get_type(), nullptr));
  *VE_CHUNKED_SRC(e)->location = path.string();
  return e;
}

}  // namespace ve::codec::detail
