#include "pelu/shell/dictation/dictation_msg.h"

namespace pelu::dictation {

void send_dictation_msg(const DictationSender& sender, DictationMsg message) {
  // A closed channel: the supervisor has ended; the message is dropped here.
  (void)sender.send(std::move(message));
}

}  // namespace pelu::dictation
