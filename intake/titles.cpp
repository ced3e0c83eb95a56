#include "intake/titles.h"

#include "platform/core/text.h"

namespace intake {

std::string normaliseTitle(std::string_view title) {
  // Composed (NFC), so that one title has one spelling whatever form the site sent.
  std::string t = platform::composedText(title.substr(0, title.find('/')));
  // Voiced katakana; ジ stands in the list twice.
  static const std::string_view kana = "ゴ,ガ,ギ,グ,ゲ,ザ,ジ,ジ,ヅ,デ,ド,ポ,ベ,プ,ビ,パ,ヴ,ボ,ペ,ブ,ピ,バ,ヂ,ダ,ゾ,ゼ";
  for (const std::string& k : platform::split(kana, ","))
    t = platform::replaceAll(t, k, "RB");
  return t;
}

}  // namespace intake
