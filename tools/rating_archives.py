#!/usr/bin/env python3
"""Builds the built-in rating archives (draft/data/ratings/<SET>.json) from the shared data folder.

Each archive is a JSON array of card-rating records in the 17Lands list form, format PremierDraft:
rates as fractions, absent statistics as null, one row per card (distinct mtga_id and name).

Sources (see the data folder's README for their origin and defects):
  * ratings/savecraft/draft_ratings_<set>.json: full-season statistics from the 17Lands public
    datasets, keyed by card name. Rows whose every game counted as "in hand" are corrupt: their
    statistics are dropped and the card is kept with its identity only; drawn improvement is written as gihwr - gnswr (the file's own iwd is another
    measure); its alsa runs lower than 17Lands' and is not used.
  * ratings/unrealities/<SET>_PremierDraft_*.json.gz: card-ratings endpoint outputs keyed by card
    id, one row per printing, rates in percent and 0 for "no data".
  * scryfall/<set>-scryfall.json.gz and the unrealities files give the card id, colour, rarity,
    image and type line; arena-cards.tsv tells which printing belongs to the set.
Sets without usable data are left out. Usage: rating_archives.py <shared data dir> <output dir>
"""

import gzip
import json
import os
import sys

# The archive table's order; a set is written only when a recipe below has data for it.
SETS = ["BLB", "DFT", "DSK", "ECL", "EOE", "FDN", "FIN", "HOB", "LCI", "LTR", "MKM", "MSH",
        "OTJ", "SOS", "TDM", "TLA", "TMT", "WOE"]

# set -> (savecraft statistics file or None, card-facts sources in order of preference).
# Left out for want of data: DFT, ECL, HOB and LTR have no rating file; EOE has QuickDraft
# statistics only; DSK has statistics but no source of colours, rarities or type lines.
RECIPES = {
    "BLB": ("draft_ratings_blb.json", ["scryfall:blb", "unrealities:BLB_PremierDraft_All_Data.json.gz"]),
    "FDN": ("draft_ratings_fdn.json", ["unrealities:FDN_PremierDraft_All_Data.json.gz"]),
    "FIN": (None, ["unrealities:FIN_PremierDraft_All_Data.json.gz"]),
    "LCI": ("draft_ratings_lci.json", ["scryfall:lci"]),
    "MKM": ("draft_ratings_mkm.json", ["scryfall:mkm", "unrealities:MKM_PremierDraft_Data_2024_5_3.json.gz"]),
    "MSH": (None, ["unrealities:MSH_PremierDraft_All_Data.json.gz"]),
    "OTJ": ("draft_ratings_otj.json", ["unrealities:OTJ_PremierDraft_Data_2024_5_3.json.gz"]),
    "SOS": (None, ["unrealities:SOS_PremierDraft_All_Data.json.gz"]),
    "TDM": (None, ["unrealities:TDM_PremierDraft_All_Data.json.gz"]),
    "TLA": (None, ["unrealities:TLA_PremierDraft_All_Data.json.gz"]),
    "TMT": (None, ["unrealities:TMT_PremierDraft_All_Data.json.gz"]),
    "WOE": ("draft_ratings_woe.json", ["scryfall:woe"]),
}

BASIC_LANDS = {"Plains", "Island", "Swamp", "Mountain", "Forest", "Wastes"}
KEYS = ["mtga_id", "name", "color", "rarity", "url", "types", "avg_seen", "avg_pick", "seen_count",
        "game_count", "ever_drawn_game_count", "play_rate", "ever_drawn_win_rate",
        "drawn_improvement_win_rate"]


def wubrg(colors):
    return "".join(c for c in "WUBRG" if c in (colors or []))


def front(name):
    return name.split(" // ")[0].split(" /// ")[0]


def load_arena_sets(data):
    sets = {}
    with open(os.path.join(data, "arena-cards.tsv"), encoding="utf-8") as f:
        next(f)
        for line in f:
            grp, _name, code = line.rstrip("\n").split("\t")
            sets[int(grp)] = code
    return sets


def choose_printing(ids, code, arena_sets):
    """The set's own printing when the card table knows it, else the newest id."""
    own = [i for i in ids if arena_sets.get(i) == code.lower()]
    return min(own) if own else max(ids)


class Facts:
    """Card id, colour, rarity, image and type line by card name (full and front face)."""

    def __init__(self):
        self.by_name = {}

    def add(self, name, facts):
        for key in (name, front(name)):
            self.by_name.setdefault(key, facts)

    def get(self, name):
        return self.by_name.get(name) or self.by_name.get(front(name))


def scryfall_facts(data, code, facts):
    with gzip.open(os.path.join(data, "scryfall", code + "-scryfall.json.gz"), "rt", encoding="utf-8") as f:
        cards = json.load(f)
    for c in cards:
        if not c.get("arena_id") or c.get("set") != code:
            continue
        face = (c.get("card_faces") or [{}])[0]
        colors = c.get("colors") if c.get("colors") is not None else face.get("colors")
        images = c.get("image_uris") or face.get("image_uris") or {}
        type_line = front(c.get("type_line") or face.get("type_line") or "").replace(" — ", " - ")
        facts.add(c["name"], {"mtga_id": c["arena_id"], "color": wubrg(colors), "rarity": c.get("rarity", ""),
                              "url": images.get("large", ""), "types": [type_line] if type_line else []})


def load_unrealities(data, file_name):
    with gzip.open(os.path.join(data, "ratings", "unrealities", file_name), "rt", encoding="utf-8") as f:
        return json.load(f)["card_ratings"]


def unrealities_type(entry):
    types = " ".join(entry.get("types") or [])
    subtypes = " ".join(entry.get("subtypes") or [])
    text = types + (" - " + subtypes if subtypes else "")
    return [text] if text else []


def unrealities_facts(rows, code, arena_sets, facts):
    ids_by_name = {}
    for grp, entry in rows.items():
        ids_by_name.setdefault(entry["name"], []).append(int(grp))
    for name, ids in ids_by_name.items():
        grp = choose_printing(ids, code, arena_sets)
        entry = rows[str(grp)]
        images = entry.get("image") or [""]
        facts.add(name.replace(" /// ", " // "), {
            "mtga_id": grp, "color": wubrg(entry.get("colors")), "rarity": entry.get("rarity", ""),
            "url": images[0], "types": unrealities_type(entry)})


def row(facts, name, stats):
    out = {"mtga_id": facts["mtga_id"], "name": name, "color": facts["color"], "rarity": facts["rarity"],
           "url": facts["url"], "types": facts["types"]}
    out.update(stats)
    return {k: out.get(k) for k in KEYS}


def savecraft_rows(data, file_name, facts):
    with open(os.path.join(data, "ratings", "savecraft", file_name), encoding="utf-8") as f:
        doc = json.load(f)
    total = doc["setStats"]["totalGames"]
    rows = []
    for card in doc["cards"]:
        o = card["overall"]
        if card["name"] in BASIC_LANDS:
            continue
        known = facts.get(card["name"])
        if known is None:
            continue  # no card id or card facts for this name
        if o["gamesInHand"] == total:
            rows.append(row(known, card["name"], {}))  # corrupt statistics: identity only
            continue
        rows.append(row(known, card["name"], {
            "avg_pick": o["ata"] if o["ata"] > 0 else None,
            "game_count": o["gamesPlayed"],
            "ever_drawn_game_count": o["gamesInHand"],
            "ever_drawn_win_rate": o["gihwr"],
            "drawn_improvement_win_rate": round(o["gihwr"] - o["gnswr"], 4),
        }))
    return rows


def percent(value):
    """A percent of the endpoint files as a fraction; their 0 stands for "no data"."""
    return round(value / 100.0, 6) if value else None


def unrealities_rows(rows, facts):
    out = []
    by_name = {}
    for entry in rows.values():
        by_name.setdefault(entry["name"], []).append(entry["deck_colors"]["All Decks"])
    for name, all_decks in by_name.items():
        stats = max(all_decks, key=lambda s: s.get("samples", 0))
        if name in BASIC_LANDS or not stats.get("gihwr"):
            continue  # 0 means no data
        name = name.replace(" /// ", " // ")
        known = facts.get(name)
        out.append(row(known, name, {
            "avg_seen": stats.get("alsa") or None,
            "avg_pick": stats.get("ata") or None,
            "seen_count": stats.get("seen_count"),
            "game_count": stats.get("game_count"),
            "ever_drawn_game_count": stats.get("samples"),
            "play_rate": percent(stats.get("play_rate")),
            "ever_drawn_win_rate": percent(stats["gihwr"]),
            "drawn_improvement_win_rate": percent(stats.get("iwd")),
        }))
    return out


def build(data, code, arena_sets):
    stats_file, fact_sources = RECIPES[code]
    facts = Facts()
    unrealities = None
    for source in fact_sources:
        kind, arg = source.split(":", 1)
        if kind == "scryfall":
            scryfall_facts(data, code.lower(), facts)
        else:
            rows = load_unrealities(data, arg)
            unrealities = unrealities or rows
            unrealities_facts(rows, code, arena_sets, facts)
    rows = savecraft_rows(data, stats_file, facts) if stats_file else unrealities_rows(unrealities, facts)
    rows.sort(key=lambda r: r["mtga_id"])
    ids, names = set(), set()
    unique = []
    for r in rows:
        if r["mtga_id"] in ids or r["name"] in names:
            continue  # one row per card
        ids.add(r["mtga_id"])
        names.add(r["name"])
        unique.append(r)
    return unique


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    data, out_dir = sys.argv[1], sys.argv[2]
    arena_sets = load_arena_sets(data)
    os.makedirs(out_dir, exist_ok=True)
    for code in SETS:
        if code not in RECIPES:
            continue
        rows = build(data, code, arena_sets)
        text = "[\n" + ",\n".join(json.dumps(r, ensure_ascii=False, separators=(",", ":")) for r in rows) + "\n]\n"
        with open(os.path.join(out_dir, code + ".json"), "w", encoding="utf-8") as f:
            f.write(text)
        rated = sum(1 for r in rows if r["ever_drawn_win_rate"] is not None)
        print(f"{code}: {len(rows)} rows, {rated} with win rates, {len(text)} bytes")


if __name__ == "__main__":
    main()
