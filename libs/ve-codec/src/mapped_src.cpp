// A file source that maps the file once and hands out pieces of the mapping.
// A demuxer pulls each compressed audio frame on its own (some 47 a second,
// a few hundred bytes each): the stock file source makes every pull a read
// into a newly allocated buffer, which cost a waveform decode a twentieth of
// its time in system calls and allocations; here a pull shares a piece of the
// mapping, and the pages are read as the demuxer reaches them.
#include <gst/base/gstbasesrc.h>

#include <cstdint>
#include <string>

#include "mono_mix.hpp"
#include "ve/base/handover.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ve::codec::detail {

namespace {

struct MappedSrc {
  GstBaseSrc parent;
  std::string* location;
  GstMemory* whole;  // the mapped file while started; every piece handed out keeps it
  guint64 size;
};

struct MappedSrcClass {
  GstBaseSrcClass parent_class;
};

GType mapped_src_get_type();
#define VE_MAPPED_SRC(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), mapped_src_get_type(), MappedSrc))
G_DEFINE_TYPE(MappedSrc, mapped_src, GST_TYPE_BASE_SRC)

struct Mapping {
  void* data;
  std::size_t size;
};

void unmap(gpointer data) {
  auto* m = static_cast<Mapping*>(data);
  ::munmap(m->data, m->size);
  delete m;
}

gboolean mapped_src_start(GstBaseSrc* base) {
  ve::base::HandedOver handed(base);
  auto& self = *VE_MAPPED_SRC(base);
  const int fd = ::open(self.location->c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    GST_ELEMENT_ERROR(base, RESOURCE, OPEN_READ, ("Could not open %s", self.location->c_str()), (nullptr));
    return FALSE;
  }
  struct stat st {};
  void* data = MAP_FAILED;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    data = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);  // the mapping keeps the file
  if (data == MAP_FAILED) {
    GST_ELEMENT_ERROR(base, RESOURCE, OPEN_READ, ("Could not map %s", self.location->c_str()), (nullptr));
    return FALSE;
  }
  const auto size = static_cast<std::size_t>(st.st_size);
  // Read front to back, a little at a time, by each segment's demuxer.
  ::madvise(data, size, MADV_SEQUENTIAL);
  self.size = size;
  self.whole = gst_memory_new_wrapped(GST_MEMORY_FLAG_READONLY, data, size, 0, size, new Mapping{data, size}, unmap);
  return TRUE;
}

gboolean mapped_src_stop(GstBaseSrc* base) {
  ve::base::HandedOver handed(base);
  auto& self = *VE_MAPPED_SRC(base);
  if (self.whole) gst_memory_unref(self.whole);
  self.whole = nullptr;
  self.size = 0;
  return TRUE;
}

gboolean mapped_src_get_size(GstBaseSrc* base, guint64* size) {
  ve::base::HandedOver handed(base);
  auto& self = *VE_MAPPED_SRC(base);
  if (!self.whole) return FALSE;
  *size = self.size;
  return TRUE;
}

gboolean mapped_src_is_seekable(GstBaseSrc*) { return TRUE; }

GstFlowReturn mapped_src_create(GstBaseSrc* base, guint64 offset, guint length, GstBuffer** out) {
  ve::base::HandedOver handed(base);
  auto& self = *VE_MAPPED_SRC(base);
  if (!self.whole) return GST_FLOW_ERROR;
  if (offset >= self.size) return GST_FLOW_EOS;
  const guint64 n = std::min<guint64>(length, self.size - offset);
  GstBuffer* buffer = gst_buffer_new();
  gst_buffer_append_memory(buffer, gst_memory_share(self.whole, static_cast<gssize>(offset), static_cast<gssize>(n)));
  GST_BUFFER_OFFSET(buffer) = offset;
  GST_BUFFER_OFFSET_END(buffer) = offset + n;
  ve::base::hand_over(buffer);
  *out = buffer;
  return GST_FLOW_OK;
}

void mapped_src_finalize(GObject* object) {
  ve::base::take_over(object);
  auto& self = *VE_MAPPED_SRC(object);
  if (self.whole) gst_memory_unref(self.whole);
  delete self.location;
  G_OBJECT_CLASS(mapped_src_parent_class)->finalize(object);
}

void mapped_src_class_init(MappedSrcClass* klass) {
  auto* element = GST_ELEMENT_CLASS(klass);
  gst_element_class_add_pad_template(element,
                                     gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, gst_caps_new_any()));
  gst_element_class_set_static_metadata(element, "Mapped file source", "Source/File",
                                        "Hands out pieces of a file mapped into memory", "Quillaro");
  auto* src = GST_BASE_SRC_CLASS(klass);
  src->start = mapped_src_start;
  src->stop = mapped_src_stop;
  src->get_size = mapped_src_get_size;
  src->is_seekable = mapped_src_is_seekable;
  src->create = mapped_src_create;
  G_OBJECT_CLASS(klass)->finalize = mapped_src_finalize;
}

void mapped_src_init(MappedSrc* self) {
  self->location = new std::string();
  self->whole = nullptr;
  self->size = 0;
  gst_base_src_set_format(GST_BASE_SRC(self), GST_FORMAT_BYTES);
  ve::base::hand_over(self);
}

}  // namespace

GstElement* make_mapped_file_src(const std::filesystem::path& path) {
  auto* e = GST_ELEMENT(g_object_new(mapped_src_get_type(), nullptr));
  *VE_MAPPED_SRC(e)->location = path.string();
  return e;
}

}  // namespace ve::codec::detail
