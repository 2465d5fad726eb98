// The deploy commands whose bodies are in this build: deploy_history.
#include "commands/dispatch.h"
#include "commands/services.h"
#include "quillmere/shopify/deploy_commands.h"

namespace quillmere::desktop {

std::vector<BodyRegistration> deploy_command_bodies() {
  return {
      {"deploy_history",
       [](Call& call) -> Outcome {
         auto history = shopify::deploy_history(command_services(call).app_data_folder(), call.text("projectId"));
         if (!history) return fail(history.error());
         return Json::parse(*history);
       }},
  };
}

}  // namespace quillmere::desktop
