// ReactiveCircuit.to_dot / to_svg / to_combined_svg.
//
// The circuit lock is held for the whole export, Graphviz runs included, so
// the files show one state of the circuit. A Graphviz program that cannot be
// started gives the lock back unpoisoned before the internal failure leaves:
// nothing of the circuit was changed. File errors come back as an errno and
// become OSError once every lock is released.
#include "python_api/graphviz_export.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "circuit/dot_text.h"
#include "python_api/child_process.h"
#include "python_api/circuit_access.h"
#include "python_api/classes.h"
#include "python_api/convert.h"
#include "python_api/instance.h"
#include "python_api/method_entry.h"

namespace vemra::py {
namespace {

using Self = Instance<ReactiveCircuitClass::Payload>;

struct FileFailure {
  int code = 0;  // errno; 0 when the export succeeded
  std::string path;
};

// A file created or truncated for writing; every step reports its errno.
class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() {
    if (fd_ >= 0) ::close(fd_);
  }

  int open(const std::string& path) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    return fd_ < 0 ? errno : 0;
  }
  int write(const std::string& text) {
    const char* at = text.data();
    size_t left = text.size();
    while (left > 0) {
      const ssize_t n = ::write(fd_, at, left);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno;
      if (n == 0) return EIO;
      at += n;
      left -= static_cast<size_t>(n);
    }
    return 0;
  }
  int sync() { return ::fsync(fd_) == 0 ? 0 : errno; }
  int close() {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0 ? 0 : errno;
  }

 private:
  int fd_ = -1;
};

// Creates or truncates `path`, writes `text`, forces it to storage, closes it.
int write_synced(const std::string& path, const std::string& text) {
  OutputFile file;
  if (int rc = file.open(path)) return rc;
  if (int rc = file.write(text)) return rc;
  if (int rc = file.sync()) return rc;
  return file.close();
}

// A path as a Graphviz argument: one starting with '-' would be read as an
// option, so it is given as "./-...", which names the same file.
std::string file_argument(const std::string& path) { return path.starts_with('-') ? "./" + path : path; }

// The child's standard output; a program that cannot be run gives the circuit
// lock back unpoisoned and ends the export with an internal failure.
template <class Guard>
std::string run_graphviz(Guard& guard, const std::vector<std::string>& argv) {
  Expected<std::string> out = run_program(argv);
  if (!out) {
    guard.release_clean();
    throw InternalError("Failed to run graphviz! " + out.error());
  }
  return std::move(out.value());
}

template <class Circuit>
FileFailure write_dot(const Circuit& rc, const std::string& path) {
  return {write_text_file(path, reactive_dot_text(rc)), path};
}

template <class Circuit, class Guard>
FileFailure write_svg(const Circuit& rc, Guard& guard, const std::string& path, bool keep_dot) {
  const std::string dot_path = keep_dot ? path + ".dot" : path;
  if (FileFailure failed = write_dot(rc, dot_path); failed.code != 0) return failed;
  const std::string svg = run_graphviz(guard, {"dot", "-Tsvg", file_argument(dot_path)});
  return {write_synced(path, svg), path};
}

// The reactive graph and one graph per live node, merged by gvpack, then
// rendered by dot; each stage replaces the file's content.
template <class Circuit, class Guard>
FileFailure write_combined_svg(const Circuit& rc, Guard& guard, const std::string& path) {
  {
    OutputFile file;
    int code = file.open(path);
    if (code == 0) code = file.write(reactive_dot_text(rc));
    for (const uint32_t node : rc.structure.live_nodes()) {
      if (code != 0) break;
      code = file.write(algebraic_dot_text(rc.structure.circuit(node)));
    }
    if (code == 0) code = file.sync();
    if (code == 0) code = file.close();
    if (code != 0) return {code, path};
  }
  const std::string merged = run_graphviz(guard, {"gvpack", "-u", file_argument(path)});
  if (int code = write_synced(path, merged)) return {code, path};
  const std::string svg = run_graphviz(guard, {"dot", "-Tsvg", file_argument(path)});
  return {write_synced(path, svg), path};
}

// Paths are handed on as C strings, so a NUL in one is refused (ValueError,
// as the interpreter's own file functions do).
//
// The common end of the three methods: the work under the circuit lock, then
// a file failure raised as OSError (errno, text and file name) with the
// interpreter lock back.
template <class Work>
PyObject* finish_export(Frame& frame, Self& inst, const std::string& path, Work work) {
  CircuitHandle circuit = inst.payload.circuit;
  const FileFailure failure = frame.without_interpreter(
      [&] { return with_locked_circuit(circuit, [&](auto& rc, auto& guard) { return work(rc, guard, path); }); });
  if (failure.code != 0) {
    errno = failure.code;
    PyErr_SetFromErrnoWithFilename(PyExc_OSError, failure.path.c_str());
    throw_python_error();
  }
  Py_RETURN_NONE;
}

constexpr Signature<1> kToDot{"ReactiveCircuit.to_dot()", {"path"}, 1};
PyObject* to_dot(Frame& frame, PyObject* self, Bound<1>& args) {
  Self& inst = receiver<ReactiveCircuitClass>(self);
  SharedBorrow borrow(inst.borrow);
  const std::string path = to_c_str(args[0].get(), "path", PyExc_ValueError);
  return finish_export(frame, inst, path, [](auto& rc, auto&, const std::string& p) { return write_dot(rc, p); });
}

constexpr Signature<2> kToSvg{"ReactiveCircuit.to_svg()", {"path", "keep_dot"}, 2};
PyObject* to_svg(Frame& frame, PyObject* self, Bound<2>& args) {
  Self& inst = receiver<ReactiveCircuitClass>(self);
  SharedBorrow borrow(inst.borrow);
  const std::string path = to_c_str(args[0].get(), "path", PyExc_ValueError);
  const bool keep_dot = to_bool(args[1].get(), "keep_dot");
  return finish_export(frame, inst, path, [keep_dot](auto& rc, auto& guard, const std::string& p) {
    return write_svg(rc, guard, p, keep_dot);
  });
}

constexpr Signature<1> kToCombinedSvg{"ReactiveCircuit.to_combined_svg()", {"path"}, 1};
PyObject* to_combined_svg(Frame& frame, PyObject* self, Bound<1>& args) {
  Self& inst = receiver<ReactiveCircuitClass>(self);
  SharedBorrow borrow(inst.borrow);
  const std::string path = to_c_str(args[0].get(), "path", PyExc_ValueError);
  return finish_export(frame, inst, path, [](auto& rc, auto& guard, const std::string& p) {
    return write_combined_svg(rc, guard, p);
  });
}

}  // namespace

PyMethodDef to_dot_method() { return fastcall_method<kToDot, to_dot>("to_dot", "to_dot($self, path)\n--\n\n"); }
PyMethodDef to_svg_method() {
  return fastcall_method<kToSvg, to_svg>("to_svg", "to_svg($self, path, keep_dot)\n--\n\n");
}
PyMethodDef to_combined_svg_method() {
  return fastcall_method<kToCombinedSvg, to_combined_svg>("to_combined_svg", "to_combined_svg($self, path)\n--\n\n");
}

}  // namespace vemra::py
