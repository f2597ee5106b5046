// Runs inside the real page (app/self_test.hpp) for full_disk_test.py, which puts the case first:
//   globalThis.__storageCase = { write: <settings record> | null };
// It reads the page's settings record as the engine hands it over, writes the case's record the
// way the page stores its settings, and gives the engine a moment to keep it before the quit.
const settingsKey = "tallyvane.settings.v2";

globalThis.__tallyvaneSelfTest = {
  async shown() {
    const found = localStorage.getItem(settingsKey);
    let stored = null;
    const { write } = globalThis.__storageCase;
    if (write !== null) {
      try {
        localStorage.setItem(settingsKey, JSON.stringify(write));
        stored = true;
      } catch (error) {
        stored = String(error);
      }
      await wait(1500);
    }
    return { found, stored };
  },
  async hidden() {
    return {};
  },
};
