// The registry keeps its commands in an ordered map, which makes help and completion lists
// stable from run to run.

#include <cli/cli_registry.h>

#include <core/check.h>
#include <core/mutex.h>

#include <cstring>
#include <map>
#include <string>

// Commands are keyed by name in a std::map, so every walk visits them in ascending byte order.
struct CliRegistry {
    std::map<std::string, CliRegistryCommand> commands;
    // Recursive so a thread already holding the registry through cli_registry_lock, as during a
    // walk, can still call get_command or add a command without deadlocking.
    QuonMutex* mutex;
};

namespace {

// Holds the registry mutex for the object's lifetime; copying is deleted so each lock is released
// exactly once.
class RegistryLock {
public:
    explicit RegistryLock(CliRegistry* registry) : registry_(registry) { cli_registry_lock(registry_); }
    ~RegistryLock() { cli_registry_unlock(registry_); }
    RegistryLock(const RegistryLock&) = delete;
    RegistryLock& operator=(const RegistryLock&) = delete;

private:
    CliRegistry* registry_;
};

} // namespace

extern "C" {

CliRegistry* cli_registry_alloc(void) {
    CliRegistry* registry = new CliRegistry;
    registry->mutex = quon_mutex_alloc(QuonMutexTypeRecursive);
    return registry;
}

// Frees the mutex without taking it, so no thread may hold or wait for the lock at this point.
void cli_registry_free(CliRegistry* registry) {
    quon_check(registry);
    quon_mutex_free(registry->mutex);
    delete registry;
}

void cli_registry_add_command_ex(CliRegistry* registry, const char* name, CliCommandFlag flags,
                                 CliCommandExecuteCallback callback, void* context, size_t stack_size) {
    quon_check(registry);
    quon_check(name);
    // Every rule is a quon_check, so a name with a space, a null callback or the excluded flag
    // pair stops the program instead of returning an error.
    quon_check(strchr(name, ' ') == nullptr);
    quon_check(callback);
    // A command run in the shell thread always shares the shell's streams.
    quon_check(!((flags & CliCommandFlagUseShellThread) && (flags & CliCommandFlagDontAttachStdio)));

    // The record is built before locking so the lock covers only the map write; operator[]
    // replaces any entry of the same name.
    CliRegistryCommand command = {context, callback, flags, stack_size};
    RegistryLock lock(registry);
    registry->commands[name] = command;
}

void cli_registry_add_command(CliRegistry* registry, const char* name, CliCommandFlag flags,
                              CliCommandExecuteCallback callback, void* context) {
    cli_registry_add_command_ex(registry, name, flags, callback, context, CLI_COMMAND_DEFAULT_STACK_SIZE);
}

void cli_registry_delete_command(CliRegistry* registry, const char* name) {
    quon_check(registry);
    quon_check(name);
    QuonString* key = quon_string_alloc_set_str(name);
    quon_string_trim(key, " \t\r\n");
    // Each pass replaces the first remaining space until none is left; example: " led on\t"
    // becomes "led_on". A name that is not registered is ignored.
    while(quon_string_replace_str(key, " ", "_", 0) != QUON_STRING_FAILURE) {}
    {
        RegistryLock lock(registry);
        registry->commands.erase(quon_string_get_cstr(key));
    }
    quon_string_free(key);
}

bool cli_registry_get_command(CliRegistry* registry, const QuonString* name, CliRegistryCommand* out) {
    quon_check(registry);
    quon_check(name);
    RegistryLock lock(registry);
    auto found = registry->commands.find(quon_string_get_cstr(name));
    if(found == registry->commands.end()) return false;
    // out may be null to test existence only; the record is copied so the caller can use it after
    // the lock is released.
    if(out) *out = found->second;
    return true;
}

void cli_registry_lock(CliRegistry* registry) {
    quon_check(registry);
    // Waits forever; a failed acquire or release stops the program.
    quon_check(quon_mutex_acquire(registry->mutex, QuonWaitForever) == QuonStatusOk);
}

void cli_registry_unlock(CliRegistry* registry) {
    quon_check(registry);
    quon_check(quon_mutex_release(registry->mutex) == QuonStatusOk);
}

// Takes no lock itself, unlike the other lookups.
void cli_registry_get_commands(CliRegistry* registry, CliRegistryCommandVisitor visitor, void* context) {
    quon_check(registry);
    quon_check(visitor);
    for(const auto& [name, command] : registry->commands) {
        if(!visitor(name.c_str(), &command, context)) break;
    }
}

} // extern "C"
