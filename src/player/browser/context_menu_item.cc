// The labels of the player's menu items.
#include "player/browser/context_menu_item.h"

namespace {

const std::map<std::string, std::map<int, std::string>> kLabels = {
    {"en",
     {{0, "Server Settings"},
      {1, "GPU Info"},
      {2, "Media Internals"},
      {3, "Version Info"},
      {4, "Player Settings"},
      {5, "Detach Player"},
      {6, "Quit"}}},
    {"pt",
     {{0, "Configurações do Servidor"},
      {1, "Informações da GPU"},
      {2, "Internos de Mídia"},
      {3, "Informações de Versão"},
      {4, "Configurações do Player"},
      {5, "Desassociar Player"},
      {6, "Sair"}}},
    {"es",
     {{0, "Configuración del Servidor"},
      {1, "Información de la GPU"},
      {2, "Internos de Medios"},
      {3, "Información de Versión"},
      {4, "Configuración del Reproductor"},
      {5, "Desconectar Reproductor"},
      {6, "Salir"}}},
};

}  // namespace

const std::map<std::string, std::map<int, std::string>>& menuLabelTable() {
  return kLabels;
}

std::string menuLabel(const std::string& language, int id) {
  if (auto lang = kLabels.find(language); lang != kLabels.end()) {
    if (auto item = lang->second.find(id); item != lang->second.end())
      return item->second;
  }
  const auto& english = kLabels.at("en");
  if (auto item = english.find(id); item != english.end())
    return item->second;
  return "Unknown";
}
