// The backup engine: consistent copies of the live SQLite database taken with SQLite's
// online backup while the service keeps running (start-up schema upgrades and the backup
// window use it).
#pragma once

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <ostream>

namespace tessarine::db {

// A fresh snapshot path: a new owner-only folder "db<random>" in the system's temporary
// folder, joined with "snapshot.db" (the file does not exist yet). The folder is never
// removed by the engine. Throws std::runtime_error when the folder cannot be made.
std::filesystem::path GenBackupFile();

// Copies the live database file `source` (DbFilePath) into `destination` in one step of all
// pages (a missing destination is created owner-only; an existing database there is
// replaced). Logs "starting backup process for <source>" and "db backup successful", or the
// failure's text, on the plain logger. Throws DbError with the failure ("backup unexpectedly
// not done" when the live file was locked or busy). Only one backup runs at a time in a
// process; further callers wait. Every handle is released on every path.
void Backup(const std::filesystem::path& source, const std::filesystem::path& destination);

// Takes a snapshot (GenBackupFile, Backup) and copies its bytes into `out`, which it does
// not close. Throws DbError or std::runtime_error.
void BackupTo(const std::filesystem::path& source, std::ostream& out);

// Writes a backup of `source` to `destination` and nothing anywhere else: the snapshot is
// taken into a new hidden temporary file beside `destination` (same folder, owner-only),
// flushed to disk and renamed over `destination`. So the chosen file is either the old one
// or the complete new backup, and is owner-only (0600) also when it replaced a file of
// another mode. On failure the temporary file (and its journal) is removed and the error
// thrown (DbError, or std::runtime_error for a file-system failure); `destination` is left
// as it was. A `destination` that is `source` itself or its -wal, -shm or -journal (under any
// name) is refused with a std::runtime_error saying so, before anything is written.
void BackupFile(const std::filesystem::path& source, const std::filesystem::path& destination);

// Holds every Backup of this process off while the lock lives (a restore swapping the live
// file under it). Backup itself takes it: never call Backup while holding it.
std::unique_lock<std::mutex> HoldBackups();

// The number of backup connections open right now (0 whenever no Backup is running).
size_t BackupConnectionCount();

}  // namespace tessarine::db
