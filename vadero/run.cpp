/*
 * Carries out a parsed command and returns its exit status. Usage and banner requests end at once;
 * a job first gets its thread count, then runJob() enters the target directory and either lists
 * the tree or creates the output file, settles overwriting and writes the archive. Problems go to
 * one ConsoleReport, whose failure flag decides the status of a job that ran to its end. The order
 * matters: the archive name is used only after the directory change, so a relative one is resolved
 * from there.
 */
#include "vadero/run.hpp"

#include <new>
#include <optional>

#include "archive/descriptor_budget.hpp"
#include "archive/walk.hpp"
#include "archive/writer.hpp"
#include "platform/file_system.hpp"
#include "platform/process_limits.hpp"
#include "shell/overwrite_question.hpp"
#include "shell/threads.hpp"
#include "terminal/shown_name.hpp"
#include "vadero/console_report.hpp"
#include "vadero/usage.hpp"

namespace vadero {
namespace {

// Empty when the name cannot be looked up or is not a regular file, so a directory of that name
// gives no id.
std::optional<platform::FileId> existingArchiveId(const std::string& archiveName) {
  auto found = platform::lookUp(archiveName);
  if (!found || found->type != platform::EntryType::File) return std::nullopt;
  return found->id;
}

// Asks before an existing archive is replaced; "a" also answers every later
// question of the run.
OverwriteAnswer askToOverwrite(const ArchiveJob& job, RunSettings& settings,
                               platform::Console& console) {
  console.write(overwriteQuestion(
      console.isTerminal() ? terminal::questionMarkedName(job.archiveName) : job.archiveName));
  // The question has to be out before the answer is awaited.
  console.flush();
  if (console.failed()) return OverwriteAnswer::Missing;  // a question nobody saw is not answered
  const OverwriteAnswer answer = readOverwriteAnswer(console);
  if (answer == OverwriteAnswer::All) settings.assumeYes = true;
  return answer;
}

int listTree(const ScanOptions& options, ConsoleReport& report) {
  PendingTable table;
  const ScanResult scan = listDirectory(platform::openWorkingDirectory(), options, table, report);
  // The stop comes back in the result; reporting it here is what turns it into a failing exit
  // status.
  if (scan.stop == ScanResult::LostParent) report.report(ScanStop{ScanStop::LostParent, {}, {}});
  return report.exitStatus();
}

int runJob(const ArchiveJob& job, platform::Console& console, ConsoleReport& report) {
  RunSettings settings = job.settings;
  const platform::ProcessLimits limits = platform::readProcessLimits();
  if (!platform::changeDirectory(job.targetDirectory)) {
    report.failure("Error: Invalid directory.");
    return report.exitStatus();
  }

  ScanOptions options{job.archiveName,
                      job.targetDirectory,
                      settings.recurse,
                      {},
                      DescriptorBudget(limits.openFiles).heldBelowTheTop()};
  // Added before the mode is checked, so that listing and packing both get the id of the old
  // archive.
  if (auto existing = existingArchiveId(job.archiveName)) options.ownFiles.push_back(*existing);
  if (settings.mode == RunMode::List) return listTree(options, report);

  // Created before the question, so that it is never asked about an archive
  // that could not be written anyway.
  auto file = platform::OutputFile::createBeside(job.archiveName);
  if (!file) {
    report.failure("Error: Cannot create archive " + job.archiveName + ": " + file.error().text() +
                   ".");
    return report.exitStatus();
  }
  options.ownFiles.push_back(file->id());

  // This asks about the bare name, since existingArchiveId() gives nothing for a name that is not
  // a regular file.
  if (!settings.assumeYes && platform::nameExists(job.archiveName)) {
    switch (askToOverwrite(job, settings, console)) {
      case OverwriteAnswer::Yes:
      case OverwriteAnswer::All: break;
      // Declining is no failure; the new output file is given up unfinished as it goes out of
      // scope.
      case OverwriteAnswer::No: return kExitSuccess;
      case OverwriteAnswer::Missing:
        if (settings.verbosity != Verbosity::Silent) console.write("\n");
        report.failure("Error: No answer; archive not written.");
        return report.exitStatus();
    }
  }

  ArchiveStream stream(std::move(file.value()));
  const unsigned threads = threadsToUse(settings.threads, limits.processors);
  // The meter starts only here, after any question, so none is running while an answer is awaited.
  // What goes wrong while writing reaches the exit status through the report.
  writeArchive(options, settings.compressionLevel, threads, limits, stream, report,
               report.startMeter(threads));
  return report.exitStatus();
}

int runArchiveJob(const ArchiveJob& job, platform::Console& console) {
  // Declared outside the try block, so that it outlives the unwinding and can still print the
  // message and give the status.
  ConsoleReport report(console, job.settings.verbosity);
  try {
    return runJob(job, console, report);
  } catch (const std::bad_alloc&) {
    // The half-written archive has removed itself on the way here.
    report.failure("Error: Out of memory.");
    return report.exitStatus();
  }
}

}  // namespace

int run(const Command& command, platform::Console& console) {
  if (const auto* usage = std::get_if<UsageRequest>(&command)) {
    printUsage(console);
    return usage->exitStatus;
  }
  if (std::holds_alternative<VersionRequest>(command)) {
    printBanner(console);
    return kExitSuccess;
  }
  // A copy, because the command is const and the thread count still has to be filled in.
  ArchiveJob job = std::get<ArchiveJob>(command);

  // Settled before anything is created or asked. A setting that cannot be
  // used is a misuse, told however quiet the run is asked to be.
  const ThreadsSetting threads = readThreadsSetting();
  if (!threads.count) {
    console.write(badThreadCountMessage(threads.value));
    console.write("\n");
    return kExitMisuse;
  }
  job.settings.threads = *threads.count;
  return runArchiveJob(job, console);
}

}  // namespace vadero
