import { describe, expect, it } from "vitest";
import { break_phrases } from "./phrase_breaks";

const zwsp = "\u200b";
const nbsp = "\u00a0";

describe("Japanese phrase breaks", () => {
  it.each([
    ["between phrases", "ローカルプロファイルを追加するか、専用のキーで接続します。", `ローカルプロファイルを${zwsp}追加するか、${zwsp}専用の${zwsp}キーで${zwsp}接続します。`],
    ["a blank inside a phrase holds, one between phrases stays", "ここで言語を選ばない限り、Tallyvane はシステムの言語に従います。", `ここで${zwsp}言語を${zwsp}選ばない${zwsp}限り、${zwsp}Tallyvane${nbsp}は${zwsp}システムの${zwsp}言語に${zwsp}従います。`],
    ["blanks around a separator stay places to break", "接続済み · ローカル履歴", "接続済み · ローカル履歴"],
    ["no break before a last phrase of two characters", "トークン使用量の推移を表示", `トークン使用量の${zwsp}推移を表示`],
    ["text without Japanese as it is", "Export preferences", "Export preferences"],
  ])("%s", (_what, text, marked) => {
    expect(break_phrases(text)).toBe(marked);
  });

  it("leaves a marked text as it is, so marking twice changes nothing", () => {
    const once = break_phrases("ログインした時点から Tallyvane がトレイで待機します。");
    expect(break_phrases(once)).toBe(once);
  });
});
