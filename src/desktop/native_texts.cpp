/*
 * Keeps the program's native texts as one constant record per language, finds a language's index
 * from its code and a record from that index, and fills the {name} marks in a text. Records and
 * codes live in two separate arrays joined only by position, so a language has to be added, moved
 * or removed at the same place in both. The marks are the contract between a text and its caller:
 * each translation of a field must keep the same marks, though it may place them in another order.
 * Nothing here changes at run time.
 */
#include "desktop/native_texts.hpp"

#include <array>

#include <fmt/format.h>

namespace tallyvane::desktop {
namespace {

// clang-format off
constexpr std::array<LocalizedTexts, k_language_count> k_records{
    // en: English
    LocalizedTexts{
        .cached_suffix = " (cached)",
        .demo_label = "Demo",
        .tray_open = "Open Tallyvane",
        .tray_check_updates = "Check for updates…",
        .tray_quit = "Quit Tallyvane",
        .update_title = "Update available",
        .update_body = "Tallyvane {new} is available. You have version {current}.\n\nDownload and install it now? Tallyvane restarts to finish the update.",
        .install_button = "Install and restart",
        .later_button = "Later",
        .install_failed_title = "Update failed",
        .install_failed_body = "The update could not be installed. {error}",
        .up_to_date_title = "Tallyvane is up to date",
        .up_to_date_body = "Version {version} is the latest version.",
        .check_failed_title = "Update check failed",
        .check_failed_body = "Tallyvane could not check for updates. {error}",
        .export_usage_title = "Export Tallyvane usage",
        .export_preferences_title = "Export Tallyvane preferences",
        .export_diagnostics_title = "Export Tallyvane diagnostics",
        .export_filter_name = "Tallyvane export",
        .import_preferences_title = "Import Tallyvane preferences",
        .import_filter_name = "Preferences JSON",
        .toast_title = "Tallyvane usage",
        .notice_line = "{name} · {label}: {message}.",
        .reason_low = "under 10% allowance left",
        .reason_threshold = "your usage threshold was reached",
        .reason_pace_close = "usage is close to the limit at the current pace",
        .reason_pace_risk = "usage may reach the limit before reset at the current pace",
        .reason_reset = "the allowance resets soon",
    },
    // fr: French
    LocalizedTexts{
        .cached_suffix = " (en cache)",
        .demo_label = "Démo",
        .tray_open = "Ouvrir Tallyvane",
        .tray_check_updates = "Rechercher des mises à jour…",
        .tray_quit = "Quitter Tallyvane",
        .update_title = "Mise à jour disponible",
        .update_body = "Tallyvane {new} est disponible. Vous avez la version {current}.\n\nLa télécharger et l’installer maintenant ? Tallyvane redémarre pour terminer la mise à jour.",
        .install_button = "Installer et redémarrer",
        .later_button = "Plus tard",
        .install_failed_title = "Échec de la mise à jour",
        .install_failed_body = "La mise à jour n’a pas pu être installée. {error}",
        .up_to_date_title = "Tallyvane est à jour",
        .up_to_date_body = "La version {version} est la plus récente.",
        .check_failed_title = "Échec de la recherche de mises à jour",
        .check_failed_body = "Tallyvane n’a pas pu rechercher de mises à jour. {error}",
        .export_usage_title = "Exporter l’utilisation de Tallyvane",
        .export_preferences_title = "Exporter les préférences de Tallyvane",
        .export_diagnostics_title = "Exporter les diagnostics de Tallyvane",
        .export_filter_name = "Export Tallyvane",
        .import_preferences_title = "Importer des préférences Tallyvane",
        .import_filter_name = "Préférences JSON",
        .toast_title = "Utilisation de Tallyvane",
        .notice_line = "{name} · {label} : {message}.",
        .reason_low = "moins de 10 % du quota restant",
        .reason_threshold = "votre seuil d’utilisation est atteint",
        .reason_pace_close = "l’utilisation approche de la limite au rythme actuel",
        .reason_pace_risk = "l’utilisation pourrait atteindre la limite avant la réinitialisation au rythme actuel",
        .reason_reset = "le quota se réinitialise bientôt",
    },
    // ar: Arabic
    LocalizedTexts{
        .cached_suffix = " (مخزّن مؤقتًا)",
        .demo_label = "تجريبي",
        .tray_open = "فتح Tallyvane",
        .tray_check_updates = "البحث عن تحديثات…",
        .tray_quit = "إنهاء Tallyvane",
        .update_title = "يتوفر تحديث",
        .update_body = "يتوفر Tallyvane {new}. لديك الإصدار {current}.\n\nهل تريد تنزيله وتثبيته الآن؟ يُعاد تشغيل Tallyvane لإكمال التحديث.",
        .install_button = "التثبيت وإعادة التشغيل",
        .later_button = "لاحقًا",
        .install_failed_title = "تعذّر التحديث",
        .install_failed_body = "تعذّر تثبيت التحديث. {error}",
        .up_to_date_title = "Tallyvane محدَّث",
        .up_to_date_body = "الإصدار {version} هو أحدث إصدار.",
        .check_failed_title = "تعذّر البحث عن تحديثات",
        .check_failed_body = "تعذّر على Tallyvane البحث عن تحديثات. {error}",
        .export_usage_title = "تصدير استخدام Tallyvane",
        .export_preferences_title = "تصدير تفضيلات Tallyvane",
        .export_diagnostics_title = "تصدير تشخيصات Tallyvane",
        .export_filter_name = "ملف تصدير Tallyvane",
        .import_preferences_title = "استيراد تفضيلات Tallyvane",
        .import_filter_name = "تفضيلات JSON",
        .toast_title = "استخدام Tallyvane",
        .notice_line = "{name} · {label}: {message}.",
        .reason_low = "تبقّى أقل من 10% من الحصة",
        .reason_threshold = "بلغ الاستخدام الحدّ الذي حدّدته",
        .reason_pace_close = "يقترب الاستخدام من الحدّ بالوتيرة الحالية",
        .reason_pace_risk = "قد يبلغ الاستخدام الحدّ قبل إعادة الضبط بالوتيرة الحالية",
        .reason_reset = "تُعاد الحصة قريبًا",
    },
    // es: Spanish
    LocalizedTexts{
        .cached_suffix = " (en caché)",
        .demo_label = "Demo",
        .tray_open = "Abrir Tallyvane",
        .tray_check_updates = "Buscar actualizaciones…",
        .tray_quit = "Salir de Tallyvane",
        .update_title = "Actualización disponible",
        .update_body = "Tallyvane {new} está disponible. Tienes la versión {current}.\n\n¿Descargarla e instalarla ahora? Tallyvane se reinicia para terminar la actualización.",
        .install_button = "Instalar y reiniciar",
        .later_button = "Más tarde",
        .install_failed_title = "No se pudo actualizar",
        .install_failed_body = "No se pudo instalar la actualización. {error}",
        .up_to_date_title = "Tallyvane está actualizado",
        .up_to_date_body = "La versión {version} es la más reciente.",
        .check_failed_title = "No se pudieron buscar actualizaciones",
        .check_failed_body = "Tallyvane no pudo buscar actualizaciones. {error}",
        .export_usage_title = "Exportar el uso de Tallyvane",
        .export_preferences_title = "Exportar las preferencias de Tallyvane",
        .export_diagnostics_title = "Exportar los diagnósticos de Tallyvane",
        .export_filter_name = "Exportación de Tallyvane",
        .import_preferences_title = "Importar preferencias de Tallyvane",
        .import_filter_name = "Preferencias JSON",
        .toast_title = "Uso de Tallyvane",
        .notice_line = "{name} · {label}: {message}.",
        .reason_low = "queda menos del 10 % de la cuota",
        .reason_threshold = "se alcanzó tu umbral de uso",
        .reason_pace_close = "el uso está cerca del límite al ritmo actual",
        .reason_pace_risk = "el uso podría alcanzar el límite antes del restablecimiento al ritmo actual",
        .reason_reset = "la cuota se restablece pronto",
    },
    // ja: Japanese
    LocalizedTexts{
        .cached_suffix = "（キャッシュ）",
        .demo_label = "デモ",
        .tray_open = "Tallyvane を開く",
        .tray_check_updates = "アップデートを確認…",
        .tray_quit = "Tallyvane を終了",
        .update_title = "アップデートがあります",
        .update_body = "Tallyvane {new} を利用できます。現在のバージョンは {current} です。\n\n今すぐダウンロードしてインストールしますか？アップデートを完了するために Tallyvane が再起動します。",
        .install_button = "インストールして再起動",
        .later_button = "後で",
        .install_failed_title = "アップデートに失敗しました",
        .install_failed_body = "アップデートをインストールできませんでした。{error}",
        .up_to_date_title = "Tallyvane は最新です",
        .up_to_date_body = "バージョン {version} が最新バージョンです。",
        .check_failed_title = "アップデートを確認できませんでした",
        .check_failed_body = "Tallyvane はアップデートを確認できませんでした。{error}",
        .export_usage_title = "Tallyvane の使用状況を書き出す",
        .export_preferences_title = "Tallyvane の設定を書き出す",
        .export_diagnostics_title = "Tallyvane の診断情報を書き出す",
        .export_filter_name = "Tallyvane 書き出しファイル",
        .import_preferences_title = "Tallyvane の設定を読み込む",
        .import_filter_name = "設定 JSON",
        .toast_title = "Tallyvane 使用状況",
        .notice_line = "{name} · {label}：{message}。",
        .reason_low = "利用枠の残りが 10% 未満です",
        .reason_threshold = "設定した使用量のしきい値に達しました",
        .reason_pace_close = "現在のペースでは使用量が上限に近づいています",
        .reason_pace_risk = "現在のペースではリセット前に上限に達する可能性があります",
        .reason_reset = "まもなく利用枠がリセットされます",
    },
    // pt-BR: Brazilian Portuguese
    LocalizedTexts{
        .cached_suffix = " (em cache)",
        .demo_label = "Demonstração",
        .tray_open = "Abrir o Tallyvane",
        .tray_check_updates = "Procurar atualizações…",
        .tray_quit = "Sair do Tallyvane",
        .update_title = "Atualização disponível",
        .update_body = "O Tallyvane {new} está disponível. Você tem a versão {current}.\n\nBaixar e instalar agora? O Tallyvane reinicia para concluir a atualização.",
        .install_button = "Instalar e reiniciar",
        .later_button = "Mais tarde",
        .install_failed_title = "Falha na atualização",
        .install_failed_body = "Não foi possível instalar a atualização. {error}",
        .up_to_date_title = "O Tallyvane está atualizado",
        .up_to_date_body = "A versão {version} é a mais recente.",
        .check_failed_title = "Falha ao procurar atualizações",
        .check_failed_body = "O Tallyvane não conseguiu procurar atualizações. {error}",
        .export_usage_title = "Exportar o uso do Tallyvane",
        .export_preferences_title = "Exportar as preferências do Tallyvane",
        .export_diagnostics_title = "Exportar os diagnósticos do Tallyvane",
        .export_filter_name = "Exportação do Tallyvane",
        .import_preferences_title = "Importar preferências do Tallyvane",
        .import_filter_name = "Preferências JSON",
        .toast_title = "Uso do Tallyvane",
        .notice_line = "{name} · {label}: {message}.",
        .reason_low = "resta menos de 10% da cota",
        .reason_threshold = "seu limite de uso foi atingido",
        .reason_pace_close = "o uso está perto do limite no ritmo atual",
        .reason_pace_risk = "o uso pode atingir o limite antes da renovação no ritmo atual",
        .reason_reset = "a cota é renovada em breve",
    },
    // de: German
    LocalizedTexts{
        .cached_suffix = " (zwischengespeichert)",
        .demo_label = "Demo",
        .tray_open = "Tallyvane öffnen",
        .tray_check_updates = "Nach Updates suchen …",
        .tray_quit = "Tallyvane beenden",
        .update_title = "Update verfügbar",
        .update_body = "Tallyvane {new} ist verfügbar. Sie haben Version {current}.\n\nJetzt herunterladen und installieren? Tallyvane startet neu, um das Update abzuschließen.",
        .install_button = "Installieren und neu starten",
        .later_button = "Später",
        .install_failed_title = "Update fehlgeschlagen",
        .install_failed_body = "Das Update konnte nicht installiert werden. {error}",
        .up_to_date_title = "Tallyvane ist auf dem neuesten Stand",
        .up_to_date_body = "Version {version} ist die neueste Version.",
        .check_failed_title = "Updatesuche fehlgeschlagen",
        .check_failed_body = "Tallyvane konnte nicht nach Updates suchen. {error}",
        .export_usage_title = "Tallyvane-Nutzung exportieren",
        .export_preferences_title = "Tallyvane-Einstellungen exportieren",
        .export_diagnostics_title = "Tallyvane-Diagnose exportieren",
        .export_filter_name = "Tallyvane-Export",
        .import_preferences_title = "Tallyvane-Einstellungen importieren",
        .import_filter_name = "Einstellungen (JSON)",
        .toast_title = "Tallyvane-Nutzung",
        .notice_line = "{name} · {label}: {message}.",
        .reason_low = "weniger als 10 % des Kontingents übrig",
        .reason_threshold = "Ihr Nutzungsschwellenwert wurde erreicht",
        .reason_pace_close = "die Nutzung liegt beim aktuellen Tempo nahe am Limit",
        .reason_pace_risk = "die Nutzung könnte beim aktuellen Tempo vor dem Zurücksetzen das Limit erreichen",
        .reason_reset = "das Kontingent wird bald zurückgesetzt",
    },
};
// clang-format on

constexpr std::array<std::string_view, k_language_count> k_language_codes{"en", "fr", "ar", "es", "ja", "pt-BR", "de"};

}  // namespace

// Scans k_language_codes from the front and answers the position of the first equal code: "en"
// gives 0, "pt-BR" gives 5 and "de" gives 6. The comparison is exact, byte for byte, so "pt",
// "PT-BR" and "en-US" give none; a longer or differently written locale must be reduced to one of
// these codes first. Reordering the arrays changes which language a number means.
std::optional<std::uint8_t> language_index_of(std::string_view code) {
  for (std::size_t i = 0; i < k_language_codes.size(); ++i) {
    // The cast loses nothing while the table has at most 256 entries, whose highest position is
    // 255.
    if (k_language_codes[i] == code) return static_cast<std::uint8_t>(i);
  }
  // None is kept apart from 0 because 0 is a real answer, English. The choice of a fallback for an
  // unknown code is left to the caller.
  return std::nullopt;
}

// Answers a reference into constant data that lives as long as the program, so it may be kept and
// read from different threads without copying. Spacing and punctuation belong to the texts:
// cached_suffix starts with a space in each language but Japanese, which uses full-width brackets,
// and notice_line brings its own colon and full stop. Adding such characters in the calling code
// would double them.
const LocalizedTexts& localized_texts(std::uint8_t index) {
  // std::array's operator[] promises no range check, so the comparison is what keeps a stray index
  // inside the table. Index 3 gives the Spanish record; 200 gives record 0, English, instead of
  // failing. English must therefore stay first to remain the fallback.
  return k_records[index < k_records.size() ? index : 0];
}

// Replaces every {key} in the text by its value, taking the pairs in the order given. "Version
// {version} is the latest version." with version = 2.5 becomes "Version 2.5 is the latest
// version." Marks without a pair stay in the text as they are, pairs without a mark do nothing,
// and an empty list gives back a plain copy. Marks are matched by name, so a translation can move
// them or use one twice without a change to the caller.
std::string fill_placeholders(std::string_view text, std::span<const Placeholder> values) {
  std::string current(text);
  // Each round works on the result of the one before. With the pairs name = "{label}" and label =
  // "Week", "{name}" becomes "{label}" and then "Week"; with the pairs swapped it would end as
  // "{label}". The order therefore counts whenever a value can contain braces.
  for (const auto& [key, value] : values) {
    // In fmt, {{ and }} stand for single braces and the {} between them takes the key, so "new"
    // gives "{new}". The result is at least two characters long even for an empty key, which lets
    // the search below move forward on each match.
    const std::string placeholder = fmt::format("{{{}}}", key);
    std::string next;
    next.reserve(current.size());
    std::size_t from = 0;
    // from is the first position not yet copied. In "A {x} B {x}" the mark is 3 characters long:
    // the first match is at 2 and sets from to 5, the second is at 8 and sets it to 11, the end of
    // the text, where find answers npos. The search runs over current while the output goes to
    // next, so an inserted value is not searched again for the same key, and a value such as "{x}"
    // for x cannot loop forever.
    for (std::size_t at; (at = current.find(placeholder, from)) != std::string::npos; from = at + placeholder.size()) {
      // Copies the stretch between the last mark and this one, which is empty when two marks
      // touch. Positions count bytes, but the cuts fall at ASCII braces, so multi-byte UTF-8
      // characters in the Arabic or Japanese texts are not split.
      next.append(current, from, at - from);
      next.append(value);
    }
    // Without this the text after the last mark would be lost; when the key was not found at all,
    // from is still 0 and the whole text is copied. from is never beyond the end, so append
    // accepts it as a position.
    next.append(current, from);
    current = std::move(next);
  }
  return current;
}

}  // namespace tallyvane::desktop
