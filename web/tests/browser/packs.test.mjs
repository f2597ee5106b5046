// The panel in French, Spanish and Brazilian Portuguese in Chromium, inside a faked Linux shell:
// chosen on the settings page or followed from the system language, the back end told which
// language is shown, and the rail, settings page, footer with its options menu and help page with
// its reset dialog in that language, with screenshots.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { look, panelShellScript, panelViewport, startPage, watchProblems } from "./harness.mjs";

const settings_key = "tallyvane.settings.v2";
const accepted = { legalVersion: "1.1-providers-7" };

const languages = [
  {
    id: "fr",
    name: "Français",
    system: "fr-CA",
    pages: { overview: "Vue d’ensemble", settings: "Paramètres", help: "Aide" },
    language_heading: "Langue",
    title: "Toute votre utilisation de l’IA,\nd’un seul coup d’œil.",
    not_affiliated: "Tallyvane n’est ni affilié à Anthropic, OpenAI ou Anysphere (Cursor), ni approuvé par eux.",
    reset: "Réinitialiser les préférences",
    reset_title: "Réinitialiser les préférences\u202f?",
    cancel: "Annuler",
    options: "Options de Tallyvane",
    menu: ["Actualiser maintenant", "Connexions", "Paramètres", "GitHub", "Quitter Tallyvane"],
    next_update: "Prochaine actualisation dans 5\u00a0min",
  },
  {
    id: "es",
    name: "Español",
    system: "es-MX",
    pages: { overview: "Resumen", settings: "Ajustes", help: "Ayuda" },
    language_heading: "Idioma",
    title: "Todo tu uso de IA,\nde un vistazo.",
    not_affiliated: "Tallyvane no está afiliado a Anthropic, OpenAI ni Anysphere (Cursor), ni cuenta con su respaldo.",
    reset: "Restablecer preferencias",
    reset_title: "¿Restablecer las preferencias?",
    cancel: "Cancelar",
    options: "Opciones de Tallyvane",
    menu: ["Actualizar ahora", "Conexiones", "Ajustes", "GitHub", "Salir de Tallyvane"],
    next_update: "Próxima actualización en 5\u00a0min",
  },
  {
    id: "pt-BR",
    name: "Português (Brasil)",
    system: "pt-PT",
    pages: { overview: "Visão geral", settings: "Configurações", help: "Ajuda" },
    language_heading: "Idioma",
    title: "Todo o seu uso de IA,\nde relance.",
    not_affiliated: "O Tallyvane não é afiliado à Anthropic, à OpenAI nem à Anysphere (Cursor), nem endossado por elas.",
    reset: "Redefinir preferências",
    reset_title: "Redefinir as preferências?",
    cancel: "Cancelar",
    options: "Opções do Tallyvane",
    menu: ["Atualizar agora", "Conexões", "Configurações", "GitHub", "Sair do Tallyvane"],
    next_update: "Próxima atualização em 5\u00a0min",
  },
];

// The panel's shell: nothing is connected, so only the start-up commands are called.
const shell_script = panelShellScript();

describe("the translated panel in Chromium", () => {
  let page;

  before(async () => {
    page = await startPage();
  });
  after(async () => {
    await page?.close();
  });

  /** The panel in a browser whose system language is `locale`, with `settings` stored. */
  async function open({ locale = "en-US", settings = accepted } = {}) {
    const context = await page.browser.newContext({ locale, viewport: panelViewport });
    await context.addInitScript(shell_script);
    await context.addInitScript(([key, text]) => localStorage.setItem(key, text), [settings_key, JSON.stringify(settings)]);
    const tab = await context.newPage();
    const problems = watchProblems(tab);
    await tab.goto(page.url);
    await tab.getByRole("navigation").waitFor();
    return { tab, context, problems };
  }

  const rail_button = (tab, name) => tab.getByRole("navigation").getByRole("button", { name, exact: true });
  const told = (tab, id) =>
    tab.waitForFunction((language) => window.__posted.some((m) => m.cmd === "set_language" && m.args.language === language), id);

  for (const language of languages) {
    describe(language.name, () => {
      it("is chosen on the settings page and shown there, on the rail, in the options menu and on the help page", async () => {
        const { tab, context, problems } = await open();
        await rail_button(tab, "Settings").click();
        await tab.getByRole("combobox", { name: "Language" }).click();
        await tab.getByRole("option", { name: language.name, exact: true }).click();

        await tab.waitForFunction((id) => document.documentElement.lang === id, language.id);
        await told(tab, language.id);
        assert.equal(await tab.evaluate(() => document.documentElement.dir), "ltr");
        assert.equal(await tab.evaluate((key) => JSON.parse(localStorage.getItem(key)).language, settings_key), language.id);
        await rail_button(tab, language.pages.settings).waitFor();
        assert.equal(await tab.getByRole("combobox", { name: language.language_heading }).textContent(), language.name);
        await look(tab, `pack-${language.id}-settings`, { scroll: ".quick-scroll" });

        const footer = tab.locator(".quick-footer");
        assert.equal(await footer.getByText(language.next_update, { exact: true }).count(), 1);
        await footer.getByRole("button", { name: new RegExp(`^${language.options} `) }).click();
        const menu = tab.getByRole("menu");
        assert.deepEqual(await menu.getByRole("menuitem").allTextContents(), language.menu);
        await look(tab, `pack-${language.id}-menu`);
        await tab.keyboard.press("Escape");
        await menu.waitFor({ state: "detached" });

        await rail_button(tab, language.pages.help).click();
        const help = tab.locator(".help-view");
        assert.equal(await help.locator("#help-title").innerText(), language.title);
        assert.equal(await help.getByText(language.not_affiliated, { exact: true }).count(), 1);
        await look(tab, `pack-${language.id}-help`, { scroll: ".quick-scroll" });
        await help.getByRole("button", { name: language.reset, exact: true }).click();
        const dialog = tab.getByRole("dialog");
        assert.equal(await dialog.getByRole("heading", { name: language.reset_title, exact: true }).count(), 1);
        await look(tab, `pack-${language.id}-reset`);
        await dialog.getByRole("button", { name: language.cancel, exact: true }).click();
        await dialog.waitFor({ state: "detached" });
        assert.deepEqual(problems, []);
        await context.close();
      });

      it(`is followed from a system that prefers ${language.system}`, async () => {
        const { tab, context, problems } = await open({ locale: language.system, settings: { ...accepted, language: "system" } });
        await rail_button(tab, language.pages.overview).waitFor();
        assert.equal(await tab.evaluate(() => document.documentElement.lang), language.id);
        await told(tab, language.id);
        assert.deepEqual(problems, []);
        await context.close();
      });
    });
  }
});
