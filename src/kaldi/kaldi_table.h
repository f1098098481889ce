#pragma once
// Kaldi's tables of matrices: archives (a key, a space, then the object,
// again and again) and scp index files (a key and where its object lies),
// named by the specifiers Kaldi's tools take on their command lines.
//
// Reading: "ark:FILE", "ark:-" (standard input, for a program that reads one
// stream), "scp:FILE" with entries "utt-id FILE:OFFSET" or "utt-id FILE".
// An object is a binary float ("FM") or double ("DM") matrix, a compressed
// matrix ("CM", "CM2", "CM3", decompressed as Kaldi does), or a text matrix
// ("[ ... ]"). Every value is handed on as a float, row-major.
//
// Writing: "ark:FILE" or "ark,scp:FILE,SCPFILE", binary float matrices, each
// file whole or not at all.
//
// Also read: "scp:-" (the scp list on standard input), Kaldi's reading
// options before the colon ("ark,s,cs:FILE", "scp,p:FILE": o, no, s, ns,
// cs, ncs, bg, p, b, t), which only change how Kaldi looks keys up and are
// ignored (with "p" a damaged table is refused all the same), and an scp
// entry's row and column range ("FILE:OFFSET[0:9]", "[0:9,3:5]", inclusive;
// rows may end up to two past the matrix, as Kaldi allows: see scp_range.h).
// Commands: "ark:COMMAND |" and "scp:COMMAND |" run COMMAND through the
// shell and read its standard output, as Kaldi does, when the caller asks
// for it (a program given the specifier by its user); the command's exit
// status is checked at the end of the table, and a status other than 0, or
// a signal, refuses the table. A command inside an scp file ("utt cmd |")
// is never run.
// A value that is not a finite float (NaN, an infinity, a double beyond
// float's range) is refused (kBadValue), as the HTK reader refuses one.
//
// Also written: "ark:-" (standard output, as it goes; nothing to replace),
// "scp,ark:SCPFILE,FILE", and the options b, f, nf and p; not "t" (text).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/notes.h"
#include "common/output_file.h"
#include "common/status.h"
#include "kaldi/matrix_object.h"

// Whether a table's own command ("ark:COMMAND |") may be run.
enum class TableCommands { kRefused, kRun };

// Reads the matrices of a table one after the other, in the order the
// archive or the scp file lists them. A damaged table (a wrong token, a size
// beyond the file, a truncated matrix) is refused with one line that names
// the file, the utterance and the byte offset.
class KaldiMatrixReader {
 public:
  KaldiMatrixReader();
  ~KaldiMatrixReader();
  KaldiMatrixReader(const KaldiMatrixReader&) = delete;
  KaldiMatrixReader& operator=(const KaldiMatrixReader&) = delete;

  // Opens the table an rspecifier names; a specifier of another form is
  // kBadFormat with a reason that shows the accepted forms. A command is
  // run only with TableCommands::kRun: a table named by anything but the
  // user's own command line (a file's contents, a fuzzer's input) must not
  // start programs.
  Status Open(const std::string& rspecifier, TableCommands commands = TableCommands::kRefused);
  // The next matrix into `matrix` (its storage reused), or `done` set at the
  // end of the table. A refusal is final: every later call returns it.
  // Warnings that do not stop the read (an scp range cut at the matrix's
  // end) go to `notes`, one line each, when given.
  Status Next(KaldiMatrix& matrix, bool& done, Notes* notes = nullptr);
  // Whether Next keeps a compressed matrix's stored bytes beside its values
  // (KaldiMatrix::Compressed), for a reader that holds them compressed.
  void KeepCompressed(bool keep);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Writes binary float matrices under their keys: to "ark:FILE", or to
// "ark,scp:FILE,SCPFILE" with an scp line "key FILE:OFFSET" per matrix.
// Nothing reaches the targets until Commit, which replaces them together;
// a writer destroyed without Commit leaves them as they were.
class KaldiMatrixWriter {
 public:
  KaldiMatrixWriter();
  ~KaldiMatrixWriter();
  KaldiMatrixWriter(const KaldiMatrixWriter&) = delete;
  KaldiMatrixWriter& operator=(const KaldiMatrixWriter&) = delete;

  Status Open(const std::string& wspecifier);
  Status Write(const std::string& key, const float* values, std::int64_t rows, std::int64_t cols);
  // Finishes both files and puts them in place (CommitOutputs).
  Status Commit();
  // For a program that commits the table with outputs of its own: the first
  // failure of Open or Write (ok while there is none), and the files in the
  // order they are to be committed.
  Status Failure() const;
  std::vector<OutputFile*> Outputs();

  // The files a wspecifier names (the archive, and the scp file when
  // given), so that a program can refuse an output that is one of its
  // inputs before it writes anything. Empty for a specifier it cannot use.
  // Standard output ("ark:-") is "/dev/stdout", the file it leads to.
  static std::vector<std::string> TargetsOf(const std::string& wspecifier);

 private:
  struct State;
  std::unique_ptr<State> state_;
};
