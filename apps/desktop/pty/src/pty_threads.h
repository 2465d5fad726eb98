#pragma once
// The two threads of every terminal.
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>

#include "pty_platform.h"
#include "quillmere/async/future.h"
#include "quillmere/desktop/pty.h"

namespace quillmere::desktop::detail {

// The exit watcher: waits for the child, sends its exit code to the reader,
// and after kPtyExitGrace removes the terminal, which ends its output stream,
// then ends what is left of the child's process group and reaps the child.
void wait_pty_exit(pid_t pid, std::shared_ptr<PtyKiller> killer,
                   async::OneShotSender<std::optional<std::uint32_t>> exit_code,
                   std::shared_ptr<PtyTerminals> terminals, std::uint32_t id);

// The output reader: decodes each read, answers cursor-position queries when
// asked to, hands the pieces to the handler, writes queued input as the child
// makes room, and with a flow reads only while it isn't full; at the stream's
// end it waits for the exit code, removes the terminal and hands over the
// exit, last.
void pump_pty_output(std::shared_ptr<PtyMaster> master, std::shared_ptr<PtyWriter> writer,
                     async::OneShotReceiver<std::optional<std::uint32_t>> exit_code,
                     std::shared_ptr<PtyTerminals> terminals, std::uint32_t id, bool answer_queries,
                     PtyOutputHandler handler, std::shared_ptr<PtyFlow> flow);

}  // namespace quillmere::desktop::detail
