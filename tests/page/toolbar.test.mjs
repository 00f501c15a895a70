// The kit's toolbar, its menus and the page zoom, as a player sees and uses them.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { withKitPage, kitState, addControl, scaled, undo, center } from "./kit-helpers.mjs";
import { zoomTo, until } from "./harness.mjs";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

const bar = (role) => `#toolbar [data-jix-kit="${role}"]`;

// The open preset list as a player reads it: headings marked, item labels as shown.
const presetRows = (page) =>
  page.evaluate(() =>
    Array.from(document.querySelectorAll(".jix-preset-list:not([hidden]) .jix-menu-list > *")).map((row) =>
      row.classList.contains("jix-menu-heading") ? "# " + row.textContent : row.querySelector(".jix-menu-label").textContent
    )
  );

// A kit state as the native side would push it, for window modes this instrument never uses.
const pushKitState = (page, changes) =>
  page.evaluate(async (changes) => {
    const state = Object.assign(await JIX.action("jix_kitState"), changes);
    window.__JUCE__.backend.emitByBackend("jix_kitState", JSON.stringify(state));
  }, changes);

// The window's new size, once the page has had its resize event (sent before the next frame).
async function resizeWindow(page, width, height) {
  await page.setViewportSize({ width, height });
  await page.waitForFunction(([w, h]) => window.innerWidth === w && window.innerHeight === h, [width, height]);
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => done())));
}

describe("preset menu and saving", () => {
  it('lists the factory presets under "factory"; a saved preset appears under "user", shows in the box and can be deleted', async () => {
    await withKitPage({}, async (page) => {
      const state = await kitState(page);
      const factory = state.presets.filter((p) => p.factory).map((p) => p.name);
      assert.ok(factory.length > 0);
      assert.equal(state.presets.length, factory.length, "a fresh native side has no user presets");
      const folderItem = (await page.evaluate(() => JIX.revealPresetsLabel())).toLowerCase();

      await page.click(bar("presets"));
      assert.deepEqual(await presetRows(page), ["# factory", ...factory, folderItem]);
      assert.equal(await page.locator("[data-jix-reveal-presets=menu-item]").count(), 1);
      await page.keyboard.press("Escape");
      assert.equal(await page.locator(bar("delete")).isDisabled(), true);

      await page.click(bar("save"));
      const field = page.locator('[data-jix-kit="save-name"]');
      assert.equal(await field.evaluate((e) => document.activeElement === e), true, "the name field has the focus");
      await field.fill("Night Walk");
      await page.click('[data-jix-kit="save-ok"]');
      await kitState(page);
      assert.equal(await page.locator(".jix-dialog-scrim").isHidden(), true, "the dialog closes after a good save");
      assert.equal(await page.locator(bar("presets") + " .jix-preset-name").textContent(), "Night Walk");
      assert.equal(await page.locator(bar("delete")).isDisabled(), false);

      await page.click(bar("presets"));
      assert.deepEqual(await presetRows(page), ["# factory", ...factory, "# user", "Night Walk", folderItem]);
      await page.keyboard.press("Escape");

      await page.click(bar("delete"));
      await kitState(page);
      assert.equal(await page.locator(bar("presets") + " .jix-preset-name").textContent(), "no preset");
      await page.click(bar("presets"));
      assert.deepEqual(await presetRows(page), ["# factory", ...factory, folderItem]);
    });
  });

  it("a user preset deleted behind the page's back and then picked leaves the list, and the notice line says so", async () => {
    const config = mkdtempSync(join(tmpdir(), "tovra42-toolbar-"));
    try {
      await withKitPage({ env: { XDG_CONFIG_HOME: config } }, async (page) => {
        const factory = (await kitState(page)).presets.map((p) => p.name);
        const folderItem = (await page.evaluate(() => JIX.revealPresetsLabel())).toLowerCase();
        await page.evaluate(() => JIX.action("jix_savePreset", "Gone Soon"));
        await page.evaluate(() => JIX.action("jix_loadPreset", "Init"));
        rmSync(join(config, "moskelt", "tovra42", "Presets", "Gone Soon.jixpreset"));

        await page.click(bar("presets"));
        assert.deepEqual(await presetRows(page), ["# factory", ...factory, "# user", "Gone Soon", folderItem]);
        await page.click('.jix-preset-list .jix-menu-item:has-text("Gone Soon")');
        const line = 'error: "gone soon" is no longer in the presets folder.';
        const notice = () =>
          page.locator("#ntext").evaluate((e) => [e.textContent, e.className, !document.getElementById("notice").hidden]);
        await until(page, (line) => document.getElementById("ntext").textContent === line, line).catch(() => {});
        assert.deepEqual(await notice(), [line, "e", true]);
        assert.equal(await page.locator(bar("presets") + " .jix-preset-name").textContent(), "Init");
        await page.click(bar("presets"));
        assert.deepEqual(await presetRows(page), ["# factory", ...factory, folderItem]);
      });
    } finally {
      rmSync(config, { recursive: true, force: true });
    }
  });

  it('saving an empty name keeps the dialog open with "Give the preset a name first."', async () => {
    await withKitPage({}, async (page) => {
      await page.click(bar("save"));
      const field = page.locator('[data-jix-kit="save-name"]');
      await field.fill("");
      await field.press("Enter");
      await kitState(page);
      assert.equal(await page.locator(".jix-dialog-scrim").isVisible(), true);
      assert.equal(await page.locator(".jix-dialog-error").textContent(), "Give the preset a name first.");
      assert.equal(await page.locator(".jix-toast").isHidden(), true, "the message belongs in the dialog, not the toast");
      await field.press("Escape");
      assert.equal(await page.locator(".jix-dialog-scrim").isHidden(), true);
    });
  });

  it("saving a name with a broken character keeps the dialog open, says so and saves nothing", async () => {
    await withKitPage({}, async (page) => {
      const before = (await kitState(page)).presets;
      await page.click(bar("save"));
      const field = page.locator('[data-jix-kit="save-name"]');
      // A lone surrogate, as a paste of odd data can leave one in the field.
      await field.evaluate((e) => (e.value = "Mine\ud800"));
      await field.press("Enter");
      const error = "That text can't be read: it holds a broken character.";
      await until(page, (error) => document.querySelector(".jix-dialog-error")?.textContent === error, error).catch(() => {});
      assert.equal(await page.locator(".jix-dialog-error").textContent(), error);
      assert.equal(await page.locator(".jix-dialog-scrim").isVisible(), true);
      assert.deepEqual((await kitState(page)).presets, before);
      await field.press("Escape");
    });
  });
});

// The tooltips a pointer resting on the middle of an element would bring up: its own and its
// ancestors'. Given `want`, whether they are those (for `until`).
function titlesAt([selector, want]) {
  const r = document.querySelector(selector).getBoundingClientRect();
  const titles = [];
  for (let e = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2); e; e = e.parentElement) if (e.title) titles.push(e.title);
  return want ? JSON.stringify(titles) === JSON.stringify(want) : titles;
}

// The box gives its titles back in a timeout after the pointer's release: each check waits for
// them, then reads them for the message.
async function tooltipsAre(page, selector, want, message) {
  await until(page, titlesAt, [selector, want]).catch(() => {});
  assert.deepEqual(await page.evaluate(titlesAt, [selector]), want, message);
}

// A timeout queued now runs after those the page queued before it: the release's own has run.
const releaseSettled = (page) => page.evaluate(() => new Promise((done) => setTimeout(done)));

// A box's tooltip would be drawn over the first rows of the list it opens. WebKitGTK keeps the
// tooltip of the last hit test until the pointer moves again, and a player's press often moves it a
// pixel: so the press already finds no title, and none while the list is open.
describe("a box's tooltip and its open list", () => {
  const boxes = [
    {
      box: bar("presets"),
      list: ".jix-preset-list",
      title: "presets",
      rows: async (page) => (await presetRows(page)).slice(0, 2),
      first: ["# factory", "Init"],
    },
    {
      box: ".jix-zoom-box",
      list: ".jix-zoom-list",
      title: "zoom",
      rows: (page) => page.locator(".jix-zoom-list .jix-menu-item").allTextContents(),
      first: ["100 %", "150 %", "200 %"],
    },
  ];
  for (const { box, list, title, rows, first } of boxes)
    it(`the "${title}" tooltip goes with the press that opens the list, stays away while it is open, and comes back after`, async () => {
      await withKitPage({}, async (page) => {
        await tooltipsAre(page, box, [title]);
        const at = await center(page, box);
        await page.mouse.move(at.x, at.y);
        await page.mouse.down();
        await page.mouse.move(at.x + 1, at.y);
        await tooltipsAre(page, box, [], "a tooltip under the pressed pointer");
        await page.mouse.up();
        await page.locator(list).waitFor();
        await releaseSettled(page);
        assert.deepEqual(await rows(page), first);
        await tooltipsAre(page, box, [], "a tooltip over the open list");
        await page.keyboard.press("Escape");
        await tooltipsAre(page, box, [title], "closed, the box has its tooltip again");

        // Closed by a pick, by a press elsewhere, and by the box itself, the same.
        await page.click(box);
        await page.click(list + " .jix-menu-item >> nth=0");
        await kitState(page);
        await tooltipsAre(page, box, [title]);
        await page.click(box);
        await page.mouse.click(400, 300);
        await page.locator(list).waitFor({ state: "hidden" });
        await tooltipsAre(page, box, [title]);
        await page.click(box);
        await page.click(box);
        await page.locator(list).waitFor({ state: "hidden" });
        await tooltipsAre(page, box, [title]);

        // A press that leaves the box opens nothing and gives the tooltip back.
        await page.mouse.move(at.x, at.y);
        await page.mouse.down();
        await page.mouse.move(400, 300);
        await page.mouse.up();
        await tooltipsAre(page, box, [title]);
        assert.equal(await page.locator(list).isHidden(), true, "the release's click opened the list");
      });
    });
});

// Takes the page's own kit-message listener away before the page runs, as a page without a
// notice line of its own would be: the kit's toast then tells the messages.
function withoutPageMessages() {
  window.JIX = {};
  Object.defineProperty(window.JIX, "onKitMessage", { get: () => () => {}, set: () => {} });
}

describe("toast", () => {
  it("shows the second of two kit messages within 4 s and hides 4 s after it", async () => {
    await withKitPage({ clock: true, init: withoutPageMessages }, async (page) => {
      const tell = (error) =>
        page.evaluate(async (error) => {
          const state = await JIX.action("jix_kitState");
          window.__JUCE__.backend.emitByBackend("jix_kitState", JSON.stringify({ ...state, error }));
        }, error);
      const toast = () =>
        page.evaluate(() => {
          const t = document.querySelector(".jix-toast");
          return t.hidden ? null : t.textContent;
        });
      assert.equal(await toast(), null);
      await tell("the first went wrong");
      assert.equal(await toast(), "the first went wrong");
      assert.equal(await page.locator("#notice").isHidden(), true, "the page's notice line took it");
      await page.clock.runFor(2000);
      await tell("the second went wrong");
      assert.equal(await toast(), "the second went wrong");
      await page.clock.runFor(3999);
      assert.equal(await toast(), "the second went wrong", "hidden by the first message's time");
      await page.clock.runFor(1);
      assert.equal(await toast(), null, "still shown 4 s after the second message");
    });
  });
});

describe("undo keys", () => {
  it("Ctrl+Z undoes the last gesture and does nothing while a menu is open; Escape closes the menu first", async () => {
    await withKitPage({}, async (page) => {
      const knob = await addControl(page, "knob", "b_pitch");
      await page.locator(knob + " .jix-knob-drawing").focus();
      await page.keyboard.press("ArrowUp");
      await page.keyboard.press("ArrowUp");
      await kitState(page);
      assert.equal(await scaled(page, "b_pitch"), 2);

      await page.click(bar("presets"));
      await page.keyboard.press("Control+z");
      await kitState(page);
      assert.equal(await scaled(page, "b_pitch"), 2, "Ctrl+Z went through an open menu");
      assert.equal(await page.locator(".jix-preset-list").isVisible(), true);

      await page.keyboard.press("Escape");
      assert.equal(await page.locator(".jix-preset-list").isHidden(), true);
      await kitState(page);
      assert.equal(await scaled(page, "b_pitch"), 2, "Escape did more than close the menu");

      await page.keyboard.press("Control+z");
      await kitState(page);
      assert.equal(await scaled(page, "b_pitch"), 1);
      await page.keyboard.press("Control+Shift+Z");
      await kitState(page);
      assert.equal(await scaled(page, "b_pitch"), 2, "Ctrl+Shift+Z redoes");
    });
  });
});

describe("zoom", () => {
  it('150 % scales the body from its top-left and the zoom box reads "150 %"; 100 % clears it all', async () => {
    await withKitPage({}, async (page) => {
      await page.click(".jix-zoom-box");
      await page.click('.jix-zoom-list .jix-menu-item:has-text("150 %")');
      // The native side makes the window half as big again.
      await resizeWindow(page, 1404, 840);
      await kitState(page);
      const body = await page.evaluate(() => ({
        transform: document.body.style.transform,
        origin: getComputedStyle(document.body).transformOrigin,
        width: document.body.style.width,
        height: document.body.style.height,
        overflow: document.documentElement.style.overflow,
        win: document.getElementById("win").getBoundingClientRect().toJSON(),
      }));
      assert.equal(body.transform, "scale(1.5)");
      assert.equal(body.origin, "0px 0px");
      assert.deepEqual([body.width, body.height, body.overflow], ["936px", "560px", "hidden"]);
      assert.deepEqual([body.win.x, body.win.y, body.win.width, body.win.height], [0, 0, 1404, 840]);
      assert.equal((await page.locator(".jix-zoom-box").textContent()).trim(), "150 %");

      await page.click(".jix-zoom-box");
      await page.click('.jix-zoom-list .jix-menu-item:has-text("100 %")');
      await resizeWindow(page, 936, 560);
      await kitState(page);
      const cleared = await page.evaluate(() => {
        const b = document.body.style;
        return [b.transform, b.transformOrigin, b.width, b.height, document.documentElement.style.overflow];
      });
      assert.deepEqual(cleared, ["", "", "", "", ""]);
    });
  });

  it("shows the steps too big for the screen unavailable with the reason, and a pick of one does nothing", async () => {
    // A screen whose work area takes the window at 150 % (1404 x 840) but not at 200 %.
    await withKitPage({ env: { TOVRA42_PAGEHOST_SCREEN: "1500x900" } }, async (page) => {
      await page.click(".jix-zoom-box");
      const rows = await page.evaluate(() =>
        Array.from(document.querySelectorAll(".jix-zoom-list .jix-menu-item")).map((row) => [
          row.textContent,
          row.getAttribute("aria-disabled") === "true",
          row.title,
        ])
      );
      assert.deepEqual(rows, [
        ["100 %", false, ""],
        ["150 %", false, ""],
        ["200 %", true, "too big for this screen"],
      ]);
      // A player's click there, which Playwright would otherwise refuse on a disabled row.
      await page.click('.jix-zoom-list .jix-menu-item:has-text("200 %")', { force: true });
      assert.equal((await kitState(page)).zoom, 100);
      assert.equal(await page.locator(".jix-zoom-list").isVisible(), true, "the list stays open, the step unpicked");
      assert.equal((await page.locator(".jix-zoom-box").textContent()).trim(), "100 %");

      await page.click('.jix-zoom-list .jix-menu-item:has-text("150 %")');
      assert.equal((await kitState(page)).zoom, 150);
    });
  });

  it("the zoom menu is hidden and the page stays at 100 % in the other window modes", async () => {
    await withKitPage({}, async (page) => {
      assert.equal(await page.locator('#toolbar [data-jix-kit="zoom"]').isVisible(), true);
      for (const windowMode of ["fixed", "resizable"]) {
        await pushKitState(page, { windowMode, zoom: 200 });
        await kitState(page); // the real state comes back afterwards: the page follows it
        await pushKitState(page, { windowMode, zoom: 200 });
        assert.equal(await page.locator('#toolbar [data-jix-kit="zoom"]').isHidden(), true, windowMode);
        assert.equal(await page.evaluate(() => document.body.style.transform), "", windowMode);
      }
    });
  });
});

describe("player touches", () => {
  it("are told for the player's own moves only: never for presets, undo, redo, A/B or the instrument's action", async () => {
    await withKitPage({}, async (page) => {
      await page.evaluate(() => {
        window.__touches = [];
        JIX.onUserTouch((d) => window.__touches.push(d.paramId + " " + d.how));
      });
      const knob = await addControl(page, "knob", "b_pitch");
      const toggle = await addControl(page, "toggle", "lfo_sync", null, { left: 200 });
      const dropdown = await addControl(page, "dropdown", "lfo_div", null, { left: 300, width: 64 });
      await page.locator(knob + " .jix-knob-drawing").focus();
      await page.keyboard.press("ArrowUp");
      await page.click(toggle);
      await page.click(dropdown + " .jix-menu-box");
      await page.click('.jix-dropdown-list:not([hidden]) .jix-menu-item:has-text("1/8T")');
      await kitState(page);
      assert.equal(await page.evaluate(() => Juce.getComboBoxState("lfo_div").getChoiceIndex()), 1);

      await page.click(bar("presets"));
      await page.click('.jix-preset-list .jix-menu-item:has-text("Tovra")');
      for (const role of ["undo", "redo", "ab-b", "ab-a", "copy", "next", "prev"]) {
        await page.click(bar(role), { force: true });
        await kitState(page);
      }
      await page.click("#toolbar [data-jix-action=tovra_randomize]");
      await kitState(page);
      assert.deepEqual(await page.evaluate(() => window.__touches), ["b_pitch key", "lfo_sync click", "lfo_div pick"]);
    });
  });
});

describe("drawn menu", () => {
  const items = [
    { heading: true, label: "one" },
    { value: 1, label: "first" },
    { value: 2, label: "off", disabled: true, reason: "missing" },
    { value: 3, label: "third" },
    { heading: true, label: "two" },
    { value: 4, label: "fourth" },
    { value: 5, label: "broken", disabled: true, failed: true, reason: "unreadable" },
  ];

  it("with no matching current item it shows the placeholder, < is disabled and > picks the first pickable item", async () => {
    await withKitPage({}, async (page) => {
      const picks = await page.evaluate((items) => {
        const host = document.createElement("div");
        document.body.appendChild(host);
        const picks = [];
        const menu = JIX.menu(host, { items, current: 99, step: true, placeholder: "no patch", onPick: (v) => picks.push(v) });
        const shown = host.querySelector(".jix-menu-shown").textContent;
        const before = [menu.prev.disabled, menu.next.disabled];
        menu.next.click();
        return { shown, before, picks, after: host.querySelector(".jix-menu-shown").textContent };
      }, items);
      assert.equal(picks.shown, "no patch");
      assert.deepEqual(picks.before, [true, false]);
      assert.deepEqual(picks.picks, [1]);
      assert.equal(picks.after, "first");
    });
  });

  for (const zoom of [100, 150]) {
    it(`opens below its box, or above it where the list would pass the page's bottom, at zoom ${zoom} %`, async () => {
      await withKitPage({}, async (page) => {
        if (zoom !== 100) await zoomTo(page, zoom);
        const placed = await page.evaluate((items) => {
          const scale = document.body.getBoundingClientRect().width / document.body.offsetWidth;
          const design = (r) => ({ top: r.top / scale, bottom: r.bottom / scale });
          return [80, 500].map((top) => {
            const host = document.createElement("div");
            host.style.cssText = `position: absolute; left: 300px; top: ${top}px; width: 120px; height: 24px; z-index: 10`;
            document.body.appendChild(host);
            const menu = JIX.menu(host, { items, current: 1 });
            menu.open();
            const at = {
              box: design(host.querySelector(".jix-menu-box").getBoundingClientRect()),
              list: design(menu.frame.getBoundingClientRect()),
            };
            menu.close();
            return at;
          });
        }, items);
        const near = (a, b, what) => assert.ok(Math.abs(a - b) < 1, `${what}: ${a}, expected ${b}`);
        const [high, low] = placed;
        near(high.list.top, high.box.bottom, "near the top it hangs from the box");
        // 2 headings and 5 items, 20 each, 2 of padding above and below: it can't fit under a box
        // at 500 to 524 in a page 560 high.
        assert.ok(low.box.bottom + 144 > 560);
        near(low.list.bottom, low.box.top, "near the bottom it stands on the box");
        assert.ok(low.list.top >= 0);
      });
    });
  }

  it("Down and Up wrap around over headings and disabled rows; Enter picks", async () => {
    await withKitPage({}, async (page) => {
      await page.evaluate((items) => {
        const host = document.createElement("div");
        host.id = "menuhost";
        document.body.appendChild(host);
        window.__picks = [];
        JIX.menu(host, { items, current: 4, onPick: (v) => window.__picks.push(v) });
      }, items);
      const activeLabel = () => page.evaluate(() => document.querySelector(".jix-menu-item.jix-active .jix-menu-label")?.textContent);
      await page.click("#menuhost .jix-menu-box");
      assert.equal(await activeLabel(), "fourth");
      await page.keyboard.press("ArrowDown");
      assert.equal(await activeLabel(), "first", "Down from the last pickable row wraps to the first");
      await page.keyboard.press("ArrowDown");
      assert.equal(await activeLabel(), "third", "Down skips the disabled row");
      await page.keyboard.press("ArrowUp");
      await page.keyboard.press("ArrowUp");
      assert.equal(await activeLabel(), "fourth", "Up from the first pickable row wraps to the last");
      await page.keyboard.press("ArrowUp");
      await page.keyboard.press("Enter");
      assert.deepEqual(await page.evaluate(() => window.__picks), [3]);
      assert.equal(await page.locator("#menuhost .jix-menu-box").getAttribute("aria-expanded"), "false");
      const failed = await page.evaluate(() =>
        Array.from(document.querySelectorAll(".jix-menu-reason.jix-failed")).map((e) => e.textContent)
      );
      assert.deepEqual(failed, ["unreadable"]);
    });
  });
});
