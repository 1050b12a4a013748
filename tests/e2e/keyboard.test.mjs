// The page by keyboard alone against the test host: each step is a key
// pressed on a control, and after it the focus is on a named place, never the
// page's body. The table goes through the terms, a job card, the card's menu,
// the instance page (a mod removed, a file moved to the Trash), the way back,
// the account menu, the screenshot viewer and the radio rows of the new
// instance dialog.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { waitFor, whatIsMissing } from "./launcher.mjs";
import { endSession, failOnCi, pageApi, startSession } from "./session.mjs";
import { fabricJar } from "./zip.mjs";

const missing = failOnCi(whatIsMissing({ needs: "host" }), "the test host and Chromium");

const NEWEST = "1.21.11";
const JOB_MS = 45_000;
const NAME = "Keys road";
// Any place but the page's body, where the step itself names none.
const SOMEWHERE = /^(?!body$)/;

describe("every action by keyboard, the focus never on the body", { skip: missing ?? false }, () => {
  let s, page, id;
  const api = (method, ...args) => pageApi(page, method, ...args);
  const instanceDir = () => join(s.dataDir, "instances", id);

  // What holds the focus: its role and accessible name as a reader would
  // take them, or "body".
  const focused = () =>
    page.evaluate(() => {
      const el = document.activeElement;
      if (!el || el === document.body) return "body";
      const name = el.getAttribute("aria-label") ?? el.textContent.replace(/\s+/g, " ").trim();
      return `${el.getAttribute("role") ?? el.tagName.toLowerCase()}: ${name}`;
    });

  // Until the focus is where `want` says (a text or a pattern), or fails
  // with where it is.
  async function focusOn(want, step) {
    let last = "";
    try {
      await waitFor(step, async () => {
        last = await focused();
        return typeof want === "string" ? last === want : want.test(last);
      });
    } catch {
      assert.fail(`${step}: the focus is on ${last}, not ${want}`);
    }
  }

  before(async () => {
    s = await startSession("keys", { desktop: true });
    page = s.page;
  });
  after(() => endSession(s));

  it("holds the focus through each step of the table", async () => {
    // [where, what is done, where the focus must be]
    const steps = [
      [
        "the terms",
        async () => {
          await page.getByRole("button", { name: "Accept and continue" }).focus();
          await page.keyboard.press("Enter");
        },
        /^h1: /,
      ],
      [
        "a job card's Dismiss",
        async () => {
          await api("createInstance", { name: NAME, minecraft: NEWEST, preset: "blank", path: null });
          id = (await waitFor("the new instance", async () => (await api("listInstances")).find((i) => i.name === NAME), JOB_MS)).id;
          const dismiss = page.getByRole("button", { name: `Dismiss Creating ${NAME}` });
          await dismiss.waitFor({ timeout: JOB_MS });
          await dismiss.focus();
          await page.keyboard.press("Enter");
        },
        SOMEWHERE,
      ],
      [
        "the card's menu, End",
        async () => {
          const cover = page.getByRole("link", { name: `Open ${NAME}` });
          await cover.focus();
          await page.keyboard.press("Shift+F10");
          await page.getByRole("menu").waitFor();
          await page.keyboard.press("End");
        },
        async () => {
          const last = await page.getByRole("menu").getByRole("menuitem").last().textContent();
          return `menuitem: ${last.replace(/\s+/g, " ").trim()}`;
        },
      ],
      ["the card's menu, Home", () => page.keyboard.press("Home"), /^menuitem: Play/],
      ["the card's menu, Escape", () => page.keyboard.press("Escape"), `link: Open ${NAME}`],
      ["the card's Open", () => page.keyboard.press("Enter"), `h1: ${NAME}`],
      [
        "Content's Remove, first press",
        async () => {
          mkdirSync(join(instanceDir(), "mods"), { recursive: true });
          writeFileSync(join(instanceDir(), "mods", "lone-1.0.jar"), fabricJar("lone", "1.0.0", "Lone"));
          writeFileSync(join(instanceDir(), "mods", "other-1.0.jar"), fabricJar("other", "1.0.0", "Other"));
          await page.keyboard.press("Escape");
          await page.getByRole("link", { name: `Open ${NAME}` }).focus();
          await page.keyboard.press("Enter");
          const remove = page.getByRole("button", { name: "Remove Lone" });
          await remove.waitFor();
          await remove.focus();
          await page.keyboard.press("Enter");
        },
        "button: Press again to delete Lone",
      ],
      [
        "Content's Remove, second press",
        async () => {
          await page.keyboard.press("Enter");
          await waitFor("the mod gone", async () => !(await page.getByRole("button", { name: /Lone$/ }).count()));
        },
        SOMEWHERE,
      ],
      [
        "Files' Trash, first press",
        async () => {
          await page.locator(".instance-page > .tabs[role=tablist]").getByRole("tab", { name: "Files" }).click();
          const trash = page.getByRole("button", { name: "Move other-1.0.jar to the Trash" });
          await trash.waitFor();
          await trash.focus();
          await page.keyboard.press("Enter");
        },
        "button: To Trash? Press again to move other-1.0.jar to the Trash",
      ],
      [
        "Files' Trash, second press",
        async () => {
          await page.keyboard.press("Enter");
          await waitFor("the file gone", async () => !(await page.getByRole("button", { name: /other-1\.0\.jar/ }).count()));
        },
        SOMEWHERE,
      ],
      [
        "Escape on the instance page",
        async () => {
          await page.locator(".instance-page > .tabs[role=tablist]").getByRole("tab", { name: "Files" }).focus();
          await page.keyboard.press("Escape");
        },
        /^h1: /,
      ],
      [
        "the account menu, opened",
        async () => {
          await page.getByRole("button", { name: "Switch account" }).focus();
          await page.keyboard.press("Enter");
        },
        /^menuitem: /,
      ],
      ["the account menu, End", () => page.keyboard.press("End"), /^menuitem: Manage/],
      ["the account menu, Home", () => page.keyboard.press("Home"), /^menuitem: Add Microsoft account/],
      ["the account menu, Escape", () => page.keyboard.press("Escape"), "button: Switch account"],
      [
        "the screenshot viewer, opened",
        async () => {
          mkdirSync(join(instanceDir(), "screenshots"), { recursive: true });
          const png = await page.evaluate(() => {
            const c = document.createElement("canvas");
            c.width = 32;
            c.height = 18;
            c.getContext("2d").fillRect(0, 0, 32, 18);
            return c.toDataURL("image/png").split(",")[1];
          });
          writeFileSync(join(instanceDir(), "screenshots", "shot.png"), Buffer.from(png, "base64"));
          await page.locator("nav.rail button.item", { hasText: "Shots" }).click();
          const open = page.getByRole("button", { name: "Open shot.png" });
          await open.waitFor();
          await open.focus();
          await page.keyboard.press("Enter");
          await page.getByRole("dialog", { name: "shot.png" }).waitFor();
          for (let i = 0; i < 6; i++) await page.keyboard.press("Tab");
        },
        // Six Tabs later the focus is still inside the viewer, never behind it.
        async () => ((await page.evaluate(() => !!document.activeElement?.closest("dialog[open]"))) ? "inside the viewer" : "behind it"),
      ],
      ["the screenshot viewer, Escape", () => page.keyboard.press("Escape"), "button: Open shot.png"],
      [
        "New instance's Start from, an arrow",
        async () => {
          await page.keyboard.press("Control+n");
          await page.locator('[data-way="create"]').focus();
          await page.keyboard.press("Enter");
          const presets = page.getByRole("radiogroup", { name: "Start from" });
          await presets.waitFor();
          await presets.getByRole("radio", { checked: true }).focus();
          await page.keyboard.press("ArrowRight");
        },
        async () => {
          const checked = await page.getByRole("radiogroup", { name: "Start from" }).getByRole("radio", { checked: true }).textContent();
          return `radio: ${checked.replace(/\s+/g, " ").trim()}`;
        },
      ],
    ];
    for (const [where, act, want] of steps) {
      await act();
      if (typeof want === "function") {
        // `want` gives the place the focus must be on, or "inside the viewer".
        let expected = "";
        let saw = "";
        await waitFor(where, async () => {
          expected = await want();
          saw = expected === "inside the viewer" ? expected : await focused();
          return saw === expected && saw !== "behind it";
        }).catch(() => assert.fail(`${where}: the focus is on ${saw}, not ${expected}`));
      } else await focusOn(want, where);
      assert.notEqual(await focused(), "body", where);
    }
  });
});
