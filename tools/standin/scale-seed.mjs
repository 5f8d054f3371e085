// Many codes for one site, for measuring the interface at scale: a fixed mix
// of states, categories and campaign tags, and scans for the last 400 days,
// all from formulas, so two seedings of the same count are identical.

const DAY = 86_400_000;
const DAYS = 400;
const categories = ["", "Flyers", "Menu", "Events", "Posters", "Packaging", "Stores"];
const campaigns = ["", "spring", "summer", "launch", "retail"];
const sources = ["qr", "print", "mail"];

/**
 * `count` codes for `site` (its detail gives the address of each code), newest
 * first, and their scans by "siteId/slug", each a list of {day, n, u}, today first.
 */
export function manyCodes(site, count, now, imageBase) {
  const domain = site.detail.domain || "example.webflow.io";
  const collection = site.detail.collection ? site.detail.collection.slug : "qr";
  const base = now - (now % DAY);
  const days = Array.from({ length: DAYS }, (_, d) => new Date(base - d * DAY).toISOString().slice(0, 10));
  const codes = [];
  const scans = {};
  for (let i = 0; i < count; i++) {
    const slug = "code-" + String(i + 1).padStart(5, "0");
    const campaign = campaigns[i % campaigns.length];
    const query = campaign ? `?utm_source=${sources[i % sources.length]}&utm_medium=print&utm_campaign=${campaign}` : "";
    const archived = i % 17 === 16;
    const item = {
      id: "qr-n" + (i + 1),
      name: "Code " + (i + 1) + " " + ["poster", "flyer", "menu", "card", "sticker"][i % 5],
      slug,
      destinationUrl: `https://${domain}/p/${i + 1}${query}`,
      category: categories[i % categories.length],
      active: !archived && i % 5 !== 3,
      isDraft: !archived && i % 11 === 10,
      isArchived: archived,
      // one minute apart, newest first
      createdOn: new Date(now - (i + 1) * 60_000).toISOString(),
      qrImageUrl: `${imageBase}/${site.id}/${slug}.svg`,
      qrTemplate: "classic",
      qrStyle: "5e0f2b7c",
      qrTarget: `https://${domain}/${collection}/${slug}`,
    };
    codes.push(item);
    if (item.isDraft) continue;
    const perDay = new Array(DAYS);
    for (let d = 0; d < DAYS; d++) {
      const n = item.active || d > 20 ? (d * 7 + i * 13) % (5 + (i % 23)) : 0;
      perDay[d] = { day: days[d], n, u: Math.floor(n * 0.7) };
    }
    scans[site.id + "/" + slug] = perDay;
  }
  return { codes, scans };
}
