// Japanese lines break between phrases only. The style sheet keeps Japanese text together
// (`word-break: keep-all`), and this module marks where a line may break: a zero-width space
// between two phrases, as the BudouX phrase model finds them. No engine the page runs in breaks
// Japanese by phrases itself (WebKitGTK has no `word-break: auto-phrase`).
//
// The marks are put into the drawn text, not into the messages: every text node under a Japanese
// element, as it is added or changed, so the tray, notices and exports never carry them.
import { jaModel, Parser } from "budoux";

const zero_width_space = "\u200b";
const no_break_space = "\u00a0";
const japanese = /[\p{Script=Han}\p{Script=Hiragana}\p{Script=Katakana}\u30fc\u3000-\u303f\uff01-\uff60]/u;
const blank = /\s/u;
const latin_then_japanese = /(?<=[\p{Script=Latin}\p{Nd}]) (?=[\p{Script=Han}\p{Script=Hiragana}\p{Script=Katakana}\u30fc])/gu;
// A last phrase this short would stand alone on the paragraph's last line: it stays with the
// phrase before it.
const shortest_last_phrase = 3;
const kept_texts = 2000;
const unread = new Set(["SCRIPT", "STYLE", "TEXTAREA", "PRE", "CODE"]);

const parser = new Parser(jaModel);
const broken = new Map<string, string>();

/** The text with a zero-width space between its Japanese phrases; any other text as it is. */
export function break_phrases(text: string): string {
  if (!japanese.test(text)) return text;
  const known = broken.get(text);
  if (known !== undefined) return known;
  const plain = text.replaceAll(zero_width_space, "");
  // A blank inside a phrase between a Latin word and the Japanese it goes with ("Tallyvane は",
  // "AI コーディング") is no place to break either; blanks around a separator (" · ") still are.
  const phrases = parser.parse(plain).map((phrase) => phrase.replace(latin_then_japanese, no_break_space));
  let out = phrases[0] ?? "";
  for (let index = 1; index < phrases.length; index += 1) {
    const phrase = phrases[index];
    const before = out.at(-1) ?? "";
    const after = phrase[0];
    const last = index === phrases.length - 1;
    // A break only between two Japanese characters (spaces break already, Latin words never), and
    // never before a short last phrase.
    const breaks =
      !blank.test(before) && !blank.test(after) && (japanese.test(before) || japanese.test(after)) &&
      !(last && [...phrase.trimEnd()].length < shortest_last_phrase);
    out += (breaks ? zero_width_space : "") + phrase;
  }
  if (broken.size >= kept_texts) broken.clear();
  broken.set(text, out);
  // A marked text is marked already: the observer hears its own write and must leave it.
  broken.set(out, out);
  return out;
}

function in_japanese(node: Node): boolean {
  const parent = node.parentElement;
  if (parent === null || unread.has(parent.tagName) || parent.isContentEditable) return false;
  return /^ja\b/i.test(parent.closest("[lang]")?.getAttribute("lang") ?? "");
}

function mark(node: Node): void {
  if (node.nodeType === Node.TEXT_NODE) {
    const text = node as Text;
    if (!in_japanese(text)) return;
    const marked = break_phrases(text.data);
    // Writing only a changed text keeps the observer from hearing its own writes again.
    if (marked !== text.data) text.data = marked;
    return;
  }
  if (node.nodeType !== Node.ELEMENT_NODE) return;
  const walker = document.createTreeWalker(node, NodeFilter.SHOW_TEXT);
  for (let text = walker.nextNode(); text !== null; text = walker.nextNode()) mark(text);
}

let observer: MutationObserver | undefined;

/** Starts or stops marking the page's Japanese text. */
export function mark_phrase_breaks(on: boolean): void {
  if (typeof document === "undefined" || typeof MutationObserver === "undefined") return;
  if (!on) {
    observer?.disconnect();
    observer = undefined;
    return;
  }
  if (observer !== undefined) return;
  observer = new MutationObserver((records) => {
    for (const record of records) {
      if (record.type === "characterData") mark(record.target);
      else record.addedNodes.forEach(mark);
      // A language attribute changed: everything below it is marked again.
      if (record.type === "attributes") mark(record.target);
    }
  });
  observer.observe(document.documentElement, { subtree: true, childList: true, characterData: true, attributes: true, attributeFilter: ["lang"] });
  mark(document.documentElement);
}
