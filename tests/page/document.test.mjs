// The document the editor serves: the kit's four files inlined whole, in the page's order.
import { it } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { withKitPage } from "./kit-helpers.mjs";
import { ROOT, KIT_DIR } from "../../tools/page/sources.mjs";

const kitFile = (name) => readFileSync(resolve(ROOT, KIT_DIR, name), "utf8");

it("has the kit's styles first in the head and its scripts after JUCE's, before the page script", async () => {
  await withKitPage({}, async (page, session) => {
    const html = session.document.replace(/\r\n/g, "\n");
    const at = (text, what) => {
      const i = html.indexOf(text);
      assert.ok(i >= 0, what + " is not in the document whole");
      return i;
    };
    const headEnd = at("</head>", "the end of the head");
    const kitStyles = at(kitFile("jix-kit.css"), "jix-kit.css");
    const lookStyles = at(kitFile("jix-kit-moskelt.css"), "jix-kit-moskelt.css");
    const firstPageStyle = html.indexOf("<style>", lookStyles + 1);
    const juce = at('"__juce__complete"', "JUCE's frontend script");
    const kitScript = at(kitFile("jix-kit.js"), "jix-kit.js");
    const lookScript = at(kitFile("jix-kit-moskelt.js"), "jix-kit-moskelt.js");
    const pageScript = at('JIX.look("moskelt")', "the page script");

    assert.ok(kitStyles < lookStyles && lookStyles < headEnd, "the kit's styles, then the look's, in the head");
    assert.ok(firstPageStyle < 0 || firstPageStyle > lookStyles, "a page style before the kit's");
    assert.ok(
      headEnd < juce && juce < kitScript && kitScript < lookScript && lookScript < pageScript,
      "JUCE's script, the kit's library, the look's script, the page script, in the body"
    );
    // The page was built by that document: the look chosen and the toolbar in place.
    assert.equal(await page.evaluate(() => document.documentElement.dataset.jixLook), "moskelt");
    assert.equal(await page.locator('#toolbar[data-jix-kit="bar"]').count(), 1);
  });
});
