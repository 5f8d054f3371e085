// The stand-in's starting data: one account with sites of every kind (own,
// shared, hosted, not set up, without domain, disconnected), codes in every
// state, scans for the statistics, members and connections. Deterministic, so
// tests can rely on the values.

const DAY = 86_400_000;

function day(offset, base) {
  return new Date(base - offset * DAY).toISOString().slice(0, 10);
}

const plainLook = { fg: "#000000", bg: "#ffffff", eye: "#000000", dots: "square", corners: "square", logoId: null, ecLevel: "M" };
const brandLook = { fg: "#1d4ed8", bg: "#ffffff", eye: "#0f172a", dots: "rounded", corners: "rounded", logoId: null, ecLevel: "Q" };
const dotsLook = { fg: "#7c2d12", bg: "transparent", eye: "#7c2d12", dots: "dots", corners: "circle", logoId: "a1b2c3d4e5f6", ecLevel: "H" };

// A 1x1 transparent PNG as the one stored logo.
const tinyPng =
  "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGNgYGBgAAAABQABXvMqGgAAAABJRU5ErkJggg==";

function library(extraTemplates = []) {
  return {
    templates: [
      { id: "classic", name: "Classic", style: plainLook },
      { id: "brand001", name: "Brand", style: brandLook },
      ...extraTemplates,
    ],
    defaultTemplateId: "classic",
    customStyles: { "9f3c2a10": dotsLook },
    logos: { a1b2c3d4e5f6: tinyPng },
  };
}

function code(id, slug, name, fields, createdOn) {
  return {
    id,
    name,
    slug,
    destinationUrl: "https://example.com/" + slug,
    category: "",
    active: true,
    isDraft: false,
    isArchived: false,
    createdOn,
    qrImageUrl: "",
    qrTemplate: "classic",
    qrStyle: "5e0f2b7c",
    qrTarget: "",
    ...fields,
  };
}

/** A fresh copy of the whole data set; `now` fixes the dates. */
export function seedData(now = Date.now(), imageBase = "https://127.0.0.1:47615/cdn") {
  const iso = (offsetDays) => new Date(now - offsetDays * DAY).toISOString();

  const account = {
    id: "acct-camille",
    firstName: "Camille",
    lastName: "Martin",
    email: "camille@example.com",
    createdAt: iso(400),
    lastLoginAt: iso(2),
    lang: "en",
  };

  const sites = [
    {
      id: "site-studio",
      name: "Studio Martin",
      shortName: "studio-martin",
      connected: true,
      hosted: false,
      shared: false,
      lastPublished: iso(3),
      designerUrl: "https://studio-martin.design.webflow.com",
      detail: {
        collection: { slug: "qr" },
        domain: "studio-martin.com",
        domains: ["studio-martin.com", "www.studio-martin.com", "studio-martin.webflow.io"],
        countScans: true,
        library: library(),
      },
      owner: null,
      members: [
        { email: "alex@example.com", role: "admin", addedBy: "camille@example.com" },
        { email: "sam@example.com", role: "editor", addedBy: "alex@example.com" },
      ],
    },
    {
      id: "site-hosted",
      name: "Pelmora links",
      connected: true,
      hosted: true,
      shared: false,
      detail: {
        collection: { slug: "q" },
        domain: "go.pelmora.test",
        domains: ["go.pelmora.test"],
        countScans: true,
        library: library(),
      },
      owner: null,
      members: [],
    },
    {
      id: "site-agency",
      name: "Agence Lumen",
      shortName: "agence-lumen",
      connected: true,
      hosted: false,
      shared: true,
      role: "admin",
      owner: "Jordan Lee",
      lastPublished: iso(10),
      designerUrl: "https://agence-lumen.design.webflow.com",
      detail: {
        collection: { slug: "codes" },
        domain: "agence-lumen.fr",
        domains: ["agence-lumen.fr", "agence-lumen.webflow.io"],
        countScans: false,
        library: library([{ id: "lumen001", name: "Lumen", style: brandLook }]),
      },
      ownerRecord: { name: "Jordan Lee", email: "jordan@example.com" },
      members: [
        { email: "camille@example.com", role: "admin", addedBy: "jordan@example.com" },
        { email: "noa@example.com", role: "editor", addedBy: "jordan@example.com" },
      ],
    },
    {
      id: "site-bistro",
      name: "Bistro du Port",
      connected: true,
      hosted: false,
      shared: true,
      role: "editor",
      owner: "Léa Dubois",
      lastPublished: iso(1),
      detail: {
        collection: { slug: "menu" },
        domain: "bistroduport.fr",
        domains: ["bistroduport.fr"],
        countScans: true,
        library: library(),
      },
      ownerRecord: { name: "Léa Dubois", email: "lea@example.com" },
      members: [{ email: "camille@example.com", role: "editor", addedBy: "lea@example.com" }],
    },
    {
      // Connected but never set up: no collection yet, never published.
      id: "site-fresh",
      name: "Nouveau site",
      connected: true,
      hosted: false,
      shared: false,
      designerUrl: "https://nouveau-site.design.webflow.com",
      detail: {
        collection: null,
        domain: null,
        domains: ["nouveau-site.webflow.io"],
        countScans: true,
        library: library(),
      },
      owner: null,
      members: [],
    },
    {
      // Set up, but no domain chosen yet.
      id: "site-nodomain",
      shortName: "portfolio-camille",
      connected: true,
      hosted: false,
      shared: false,
      lastPublished: iso(40),
      detail: {
        collection: { slug: "qr" },
        domain: "",
        domains: ["portfolio-camille.com", "portfolio-camille.webflow.io"],
        countScans: true,
        library: library(),
      },
      owner: null,
      members: [],
    },
    {
      // Connected once, but the service's access to it has expired.
      id: "site-expired",
      name: "Atelier Nord",
      connected: true,
      hosted: false,
      shared: false,
      accessExpired: true,
      lastPublished: iso(90),
      detail: { collection: { slug: "qr" }, domain: "atelier-nord.com", domains: ["atelier-nord.com"], countScans: true, library: library() },
      owner: null,
      members: [],
    },
    {
      id: "site-old",
      name: "Old shop",
      connected: false,
      hosted: false,
      shared: false,
      lastPublished: iso(300),
      detail: { collection: { slug: "qr" }, domain: "old-shop.com", domains: ["old-shop.com"], countScans: true, library: library() },
      owner: null,
      members: [],
    },
  ];

  const codes = {
    "site-studio": [
      code("qr-menu", "menu", "Menu", { category: "Restaurant", destinationUrl: "https://studio-martin.com/menu?utm_source=qr&utm_medium=print&utm_campaign=spring" }, iso(60)),
      code("qr-card", "card", "Business card", { qrTemplate: "brand001", qrStyle: "b7d01e22" }, iso(30)),
      code("qr-paused", "paused", "Paused flyer", { active: false, category: "Flyers" }, iso(20)),
      code("qr-draft", "draft", "Draft poster", { isDraft: true }, iso(5)),
      code("qr-archived", "expo-2023", "Expo 2023", { isArchived: true, active: false, category: "Events" }, iso(200)),
      code("qr-custom", "custom-look", "Custom look", { qrTemplate: "custom", qrStyle: "9f3c2a10" }, iso(1)),
    ],
    "site-hosted": [code("qr-h1", "linktree", "Link page", {}, iso(15))],
    // More than five codes with scans: the overview's top five are not the whole site.
    "site-agency": [
      code("qr-a1", "salon", "Salon 2025", { category: "Events" }, iso(12)),
      code("qr-a2", "catalogue", "Catalogue", {}, iso(8)),
      code("qr-a3", "vitrine", "Vitrine", {}, iso(70)),
      code("qr-a4", "brochure", "Brochure", { category: "Print" }, iso(50)),
      code("qr-a5", "badge", "Badge", { category: "Events" }, iso(45)),
      code("qr-a6", "stand", "Stand", { category: "Events" }, iso(35)),
    ],
    "site-bistro": [code("qr-b1", "carte", "La carte", { category: "Menu" }, iso(90))],
    "site-fresh": [],
    "site-nodomain": [code("qr-p1", "cv", "CV", {}, iso(40))],
    "site-expired": [],
    "site-old": [],
  };
  for (const [siteId, list] of Object.entries(codes)) {
    const site = sites.find((s) => s.id === siteId);
    const slugPath = site.detail.collection ? site.detail.collection.slug : "qr";
    for (const c of list) {
      c.qrTarget = "https://" + (site.detail.domain || "example.webflow.io") + "/" + slugPath + "/" + c.slug;
      c.qrImageUrl = imageBase + "/" + siteId + "/" + c.slug + ".svg";
    }
  }

  // Scans per code per day for the last 400 days, from a fixed formula.
  const scanBase = now - (now % DAY);
  const scans = {};
  let k = 0;
  for (const [siteId, list] of Object.entries(codes)) {
    for (const c of list) {
      k += 1;
      if (c.isDraft) continue;
      const perDay = [];
      for (let d = 0; d < 400; d++) {
        const n = c.active || d > 20 ? (d * 7 + k * 13) % (5 + k) : 0;
        perDay.push({ day: day(d, scanBase), n, u: Math.floor(n * 0.7) });
      }
      scans[siteId + "/" + c.slug] = perDay;
    }
  }

  const connections = [
    { id: "conn-figma", app: "figma", createdAt: iso(120), lastUsedAt: iso(4) },
    { id: "conn-unknown", app: "retired-tool", createdAt: iso(350), lastUsedAt: iso(300) },
  ];

  return { account, sites, codes, scans, connections, legacy: 2 };
}
