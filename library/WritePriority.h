#pragma once

struct sqlite3;

namespace vantry {

// The program's own writes come before its searches. In rollback-journal mode a reader's shared
// lock holds up every commit until the reader's statement ends, so a long search would make a
// save wait, or fail at its busy timeout. A connection that only searches or builds the search
// index registers as yielding: a write of this process that begins interrupts the statement it
// runs at once, and it starts none until every write under way has ended.
class WritePriority {
  public:
    // Marks a write of this process under way for its lifetime; writes may nest.
    class Write {
      public:
        Write();
        ~Write();
        Write(const Write&) = delete;
        Write& operator=(const Write&) = delete;
    };

    // Registers db, for its lifetime, as a connection that gives way to writes.
    class Yielding {
      public:
        explicit Yielding(sqlite3* db);
        ~Yielding();
        Yielding(const Yielding&) = delete;
        Yielding& operator=(const Yielding&) = delete;

      private:
        sqlite3* db_;
    };

    // Whether a write of this process is under way.
    static bool writing();
    // Waits until no write of this process is under way, or at most timeoutMs; returns
    // whether none is.
    static bool waitUntilNoWrite(int timeoutMs);
};

}  // namespace vantry
