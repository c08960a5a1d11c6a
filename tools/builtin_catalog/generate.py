#!/usr/bin/env python3
"""Generates the built-in catalog publication and the built-in power documents.

Usage:
  generate.py --data SHARED_DATA_DIR --out draft/data/builtin --signer TAVO_CATALOG_SIGN \
              --key SEED_FILE --generation N --published-at 2026-12-15T00:00:00Z

Reads the 17Lands statistics, Scryfall card objects and the Arena card table from the shared data
folder, computes Tavo Power as the README beside this file describes, writes every payload, the
manifest and (through the offline signer, which reads the private key from SEED_FILE outside the
repository) its signature. Python 3 standard library only. A rerun on the same inputs with the
same key, generation and time stamp gives the same bytes.
"""

import argparse
import bisect
import decimal
import gzip
import hashlib
import json
import math
import os
import subprocess
import sys
import tempfile

METHODOLOGY = "tavo-gihwr-percentile-v1"
FORMATS = ["PremierDraft", "QuickDraft", "TradDraft"]
MIN_GAMES_IN_HAND = 500
WILSON_Z = 1.96
BROWSER_ID_BASE = 3_000_000_001
FACE = " // "
BASICS = {"Plains", "Island", "Swamp", "Mountain", "Forest", "Wastes"}

# Catalog sets: code, Arena set codes whose printings count as the set's cards, statistics file,
# Scryfall file. Only sets with full-season statistics and complete Scryfall card objects.
SETS = [
    ("BLB", ["blb", "spg"], "draft_ratings_blb.json", "blb-scryfall.json.gz"),
    ("LCI", ["lci"], "draft_ratings_lci.json", "lci-scryfall.json.gz"),
    ("MKM", ["mkm", "spg"], "draft_ratings_mkm.json", "mkm-scryfall.json.gz"),
    ("WOE", ["woe", "wot"], "draft_ratings_woe.json", "woe-scryfall.json.gz"),
]

# Letter grades of a 0 to 5 source score (lowest score of each grade): the ladder the pick
# ranking applies to a consensus, so that a card shows the grade its catalog entry names.
GRADES = [(4.85, "A+"), (4.55, "A"), (4.25, "A-"), (3.95, "B+"), (3.65, "B"), (3.35, "B-"),
          (3.1, "C+"), (2.85, "C"), (2.55, "C-"), (2.25, "D+"), (1.95, "D"), (1.4, "D-"),
          (0.0, "F")]

# The statistics' source id in the source score records.
STATS_SOURCE_ID = "17lands"

STATS_URL = "https://www.17lands.com/public_datasets"
ATTRIBUTION = ("Statistics: 17Lands (https://www.17lands.com), public datasets, CC BY 4.0, as "
               "summarised by savecraft.gg (Apache-2.0); 17Lands does not endorse Tavo. Card data: "
               "Scryfall (https://scryfall.com/docs/api) and Wizards of the Coast. Unofficial Fan "
               "Content, not approved or endorsed by Wizards of the Coast.")


# ---- Canonical JSON (compact, sorted keys, fixed number forms): the bundle hash rests on it ----

def canonical_number(x):
    if isinstance(x, bool):
        raise TypeError("bool is not a number")
    if isinstance(x, int):
        return str(x)
    if not math.isfinite(x):
        raise ValueError("non-finite number")
    sign, digits, exp = decimal.Decimal(repr(x)).as_tuple()
    digits = "".join(map(str, digits)).lstrip("0") or "0"
    # Decimal exponent of the first significant digit.
    lead = len(digits) + exp - 1 if digits != "0" else 0
    digits = digits.rstrip("0") or "0"
    minus = "-" if sign else ""
    if -5 <= lead <= 15:
        if lead >= 0:
            whole = (digits + "0" * max(0, lead + 1 - len(digits)))[:lead + 1]
            frac = digits[lead + 1:] or "0"
        else:
            whole, frac = "0", "0" * (-lead - 1) + digits
        return f"{minus}{whole}.{frac}"
    mantissa = digits[0] + ("." + digits[1:] if len(digits) > 1 else "")
    return f"{minus}{mantissa}e{lead}"


def canonical_string(s):
    out = ['"']
    short = {'"': '\\"', "\\": "\\\\", "\b": "\\b", "\t": "\\t", "\n": "\\n", "\f": "\\f",
             "\r": "\\r"}
    for ch in s:
        if ch in short:
            out.append(short[ch])
        elif ord(ch) < 0x20:
            out.append(f"\\u{ord(ch):04x}")
        else:
            out.append(ch)
    out.append('"')
    return "".join(out)


def canonical(value):
    if value is None:
        return "null"
    if value is True:
        return "true"
    if value is False:
        return "false"
    if isinstance(value, (int, float)):
        return canonical_number(value)
    if isinstance(value, str):
        return canonical_string(value)
    if isinstance(value, list):
        return "[" + ",".join(canonical(v) for v in value) + "]"
    if isinstance(value, dict):
        items = sorted(value.items(), key=lambda kv: kv[0].encode("utf-8"))
        return "{" + ",".join(canonical_string(k) + ":" + canonical(v) for k, v in items) + "}"
    raise TypeError(f"cannot write {type(value)}")


def sha256_hex(data):
    return hashlib.sha256(data if isinstance(data, bytes) else data.encode("utf-8")).hexdigest()


def domain_hash(tag, *fields):
    return sha256_hex(b"\0".join([tag.encode()] + [f.encode("utf-8") for f in fields]))


def power_bundle_hash(code, ratings, cards):
    return domain_hash("tavo-power-bundle-v1", code, "Limited", canonical(ratings), canonical(cards))


# ---- Inputs ----

def read_gz_json(path):
    with gzip.open(path, "rt", encoding="utf-8") as f:
        return json.load(f)


def file_sha256(path):
    with open(path, "rb") as f:
        return sha256_hex(f.read())


def load_arena_ids(path):
    """name -> [(arena id, set code)]; Arena writes some split names with ' /// '."""
    by_name = {}
    with open(path, encoding="utf-8") as f:
        if f.readline().rstrip("\n").split("\t") != ["arena_id", "name", "set"]:
            sys.exit(f"{path}: unexpected header")
        for line in f:
            arena_id, name, code = line.rstrip("\n").split("\t")
            by_name.setdefault(name.replace(" /// ", FACE), []).append((int(arena_id), code))
    return by_name


def front(name):
    return name.split(FACE)[0]


def faces_of(card):
    return card.get("card_faces") or [card]


def joined(card, key):
    if "card_faces" not in card:
        return card.get(key) or ""
    return FACE.join(face[key] for face in card["card_faces"] if face.get(key))


def front_value(card, key):
    return card.get(key) if card.get(key) is not None else faces_of(card)[0].get(key)


def wubrg(colors):
    return "".join(c for c in "WUBRG" if c in (colors or []))


# ---- Tavo Power ----

def wilson(rate, n):
    z2 = WILSON_Z * WILSON_Z
    centre = rate + z2 / (2 * n)
    spread = WILSON_Z * math.sqrt(rate * (1 - rate) / n + z2 / (4 * n * n))
    return (centre - spread) / (1 + z2 / n), (centre + spread) / (1 + z2 / n)


class Placement:
    """Mid-rank percentile of a win rate within the set, interpolated between observed rates."""

    def __init__(self, rates):
        rates = sorted(rates)
        n = len(rates)
        self.points = []
        i = 0
        while i < n:
            j = i
            while j < n and rates[j] == rates[i]:
                j += 1
            # Tied rates share the mean of their positions (i+0.5 .. j-0.5) / n.
            self.points.append((rates[i], (i + j) / (2 * n)))
            i = j
        self.xs = [p[0] for p in self.points]

    def percentile(self, rate):
        if rate <= self.xs[0]:
            return self.points[0][1] if rate == self.xs[0] else 0.0
        if rate >= self.xs[-1]:
            return self.points[-1][1] if rate == self.xs[-1] else 1.0
        k = bisect.bisect_right(self.xs, rate)
        (x0, q0), (x1, q1) = self.points[k - 1], self.points[k]
        return q0 + (q1 - q0) * (rate - x0) / (x1 - x0)


def to_power(percentile):
    return round(1 + 54 * percentile, 1)


def score_of(power):
    """The 0 to 5 source score whose consensus (1 + 10.8 x score) gives the power back: of the
    doubles next to (power - 1) / 10.8, one whose sum is the power exactly, else the one whose sum
    lies nearest above it (so that a power ending in .5 rounds up in the ranking too)."""
    score = (power - 1) / 10.8
    near = [score]
    up = down = score
    for _ in range(3):
        up, down = math.nextafter(up, math.inf), math.nextafter(down, -math.inf)
        near += [up, down]
    near = [c for c in near if 0 <= c <= 5]
    exact = [c for c in near if 1 + 10.8 * c == power]
    if exact:
        return exact[0]
    above = sorted((1 + 10.8 * c, c) for c in near if 1 + 10.8 * c > power)
    return above[0][1] if above else score


def grade_of(score):
    return next(g for low, g in GRADES if score >= low)


# ---- Per set ----

class Card:
    def __init__(self, name, stats, scry, ids):
        self.name, self.stats, self.scry, self.ids = name, stats, scry, sorted(set(ids))


def load_set(data, code, arena_codes, stats_file, scry_file, arena_ids, report):
    stats_path = os.path.join(data, "ratings", "savecraft", stats_file)
    scry_path = os.path.join(data, "scryfall", scry_file)
    with open(stats_path, encoding="utf-8") as f:
        doc = json.load(f)
    scryfall = read_gz_json(scry_path)
    by_name = {}
    for card in scryfall:
        by_name.setdefault(card["name"], card)
        by_name.setdefault(front(card["name"]), card)
    total = doc["setStats"]["totalGames"]
    cards, skipped = [], []
    for row in doc["cards"]:
        name = row["name"]
        scry = by_name.get(name) or by_name.get(front(name))
        # The game's ids of this name among the set's own printings (alternate arts included).
        ids = [i for i, c in arena_ids.get(name, []) if c in arena_codes]
        if scry is None or not ids:
            skipped.append(name)
            continue
        stats = row["overall"]
        # Rows whose every game counted as "in hand" are corrupt; their numbers are not used.
        corrupt = stats["gamesInHand"] == total
        cards.append(Card(name, None if corrupt else stats, scry, ids))
    fronts = [front(c.name) for c in cards]
    if len(set(fronts)) != len(fronts):
        sys.exit(f"{code}: two cards share a front-face name")
    cards.sort(key=lambda c: c.name.encode("utf-8"))
    report.append(f"{code}: {len(cards)} cards, {len(skipped)} without a verified Arena id in the "
                  f"set ({', '.join(skipped) if skipped else 'none'})")
    sources = {"stats": stats_path, "scryfall": scry_path, "stats_name": stats_file}
    return cards, scryfall, sources


def observation(code, sources, stats):
    return {
        "source": "17Lands public datasets via savecraft.gg",
        "format": "PremierDraft",
        "period": f"{code} full season",
        "snapshot": f"savecraft.gg 6e46baf {sources['stats_name']}",
        "url": STATS_URL,
        "proxy": False,
        "sha256": file_sha256(sources["stats"]),
        "rate": stats["gihwr"],
        "sample_size": stats["gamesInHand"],
        "iwd": round(stats["gihwr"] - stats["gnswr"], 4),
    }


def source_score(label, seen, power):
    """The statistics as the card's one source score: its rate is the source's own grade."""
    return {"source": label, "source_id": STATS_SOURCE_ID,
            "native_grade": f"{seen['rate'] * 100:.1f}% GIH WR", "native_value": seen["rate"],
            "score": score_of(power), "url": seen["url"], "snapshot": seen["snapshot"],
            "period": seen["period"], "sha256": seen["sha256"]}


def unrated_why(c):
    if front(c.name) in BASICS:
        return "basic land: never rated"
    if c.stats is None:
        return "statistics row dropped: every game counted as in hand"
    return f"fewer than {MIN_GAMES_IN_HAND} games in hand"


def power_entries(code, cards, sources):
    """Per card: (intrinsic or None, raw evidence); the method of the README."""
    def measured(c):
        return (c.stats is not None and c.stats["gamesInHand"] >= MIN_GAMES_IN_HAND
                and front(c.name) not in BASICS)

    placement = Placement([c.stats["gihwr"] for c in cards if measured(c)])
    label = f"17Lands GIH WR {code} PremierDraft"
    out = {}
    for c in cards:
        if not measured(c):
            evidence = {"grade": "?", "source_scores": [], "consensus_power": None, "floor": None,
                        "ceiling": None, "source": label, "bounds_basis": unrated_why(c),
                        "methodology_version": METHODOLOGY, "proxy": False, "observed": False}
            if c.stats is not None:
                evidence["observation"] = observation(code, sources, c.stats)
            out[c.name] = (None, evidence)
            continue
        rate, n = c.stats["gihwr"], c.stats["gamesInHand"]
        low, high = wilson(rate, n)
        power = to_power(placement.percentile(rate))
        floor, ceiling = to_power(placement.percentile(low)), to_power(placement.percentile(high))
        seen = observation(code, sources, c.stats)
        evidence = {
            "floor": floor, "ceiling": ceiling, "grade": grade_of(score_of(power)),
            "confidence": round(1 - (ceiling - floor) / 54, 3), "evidence_weight": 1.0,
            "consensus_power": power, "source": label,
            "source_scores": [source_score(label, seen, power)], "observation": seen,
            "confidence_basis": "1-(ceiling-floor)/54",
            "bounds_basis": "Wilson 95% GIH WR interval placed in set",
            "methodology_version": METHODOLOGY, "proxy": False, "observed": True,
        }
        out[c.name] = (power, evidence)
    return out


def rating_row(card_id, c):
    scry = c.scry
    images = front_value(scry, "image_uris") or {}
    type_line = front(joined(scry, "type_line")).replace(" \u2014 ", " - ")
    row = {"mtga_id": card_id, "name": c.name, "color": wubrg(front_value(scry, "colors")),
           "rarity": scry["rarity"], "url": images.get("normal", ""), "types": [type_line]}
    if c.stats is not None:
        row.update({"game_count": c.stats["gamesPlayed"],
                    "ever_drawn_game_count": c.stats["gamesInHand"],
                    "ever_drawn_win_rate": c.stats["gihwr"],
                    "drawn_improvement_win_rate": round(c.stats["gihwr"] - c.stats["gnswr"], 4)})
        if c.stats["ata"] > 0:
            row["avg_pick"] = c.stats["ata"]
    return row


def metadata_card(c):
    """Every field for every card, empty texts and lists included: a card's review fact needs
    its rules text, cost, mana value and keywords, and a land has an empty cost."""
    scry = c.scry
    images = front_value(scry, "image_uris") or {}
    cost = scry.get("mana_cost") if scry.get("mana_cost") else faces_of(scry)[0].get("mana_cost")
    out = {"type_line": joined(scry, "type_line"), "mana_value": float(scry["cmc"]),
           "mana_cost": cost or "", "oracle_text": joined(scry, "oracle_text"),
           "keywords": list(scry.get("keywords") or [])}
    if images.get("normal"):
        out["image"] = images["normal"]
    if images.get("art_crop"):
        out["art_crop"] = images["art_crop"]
    return out


def usable_fact(meta):
    """The rule by which the overlay makes a review fact of a metadata entry."""
    return (isinstance(meta.get("oracle_text"), str) and meta["oracle_text"].strip() != ""
            and isinstance(meta.get("mana_cost"), str) and isinstance(meta.get("keywords"), list)
            and isinstance(meta.get("mana_value"), float))


def check_facts(code, cards):
    """Fails the run when a card of the set would have no review fact."""
    missing = [c.name for c in cards if not usable_fact(metadata_card(c))]
    if missing:
        sys.exit(f"{code}: {len(missing)} card(s) without a usable fact: {', '.join(missing)}")
    return f"{code}: {len(cards)}/{len(cards)} cards with a usable fact"


def payloads(code, platform, revision, cards, ids_of, powers):
    ratings, power_cards, meta_cards = [], {}, {}
    for c in cards:
        intrinsic, evidence = powers[c.name]
        for card_id in ids_of(c):
            ratings.append(rating_row(card_id, c))
            entry = {"intrinsic": intrinsic, "raw_evidence": evidence,
                     "consensus_power": intrinsic}
            power_cards[str(card_id)] = entry
            meta_cards[str(card_id)] = metadata_card(c)
    ratings.sort(key=lambda r: r["mtga_id"])
    bundle_hash = power_bundle_hash(code, ratings, power_cards)
    power = {"schema_version": 1, "set": code, "format": "Limited", "catalog_hash": bundle_hash,
             "catalog_revision": f"tavo-builtin-{code}-{platform}-{bundle_hash[:16]}",
             "ratings": ratings, "cards": power_cards}
    metadata = {"set": code, "format": "Limited",
                "identity": {"kind": "arena" if platform == "native" else "browser", "set": code,
                             "source_revision": revision},
                "attribution": ATTRIBUTION, "cards": meta_cards}
    return canonical(power), canonical(metadata), len(ratings)


def build_sets(args, arena_ids, report):
    built = []
    for code, arena_codes, stats_file, scry_file in SETS:
        cards, scryfall, sources = load_set(args.data, code, arena_codes, stats_file, scry_file,
                                            arena_ids, report)
        revision = domain_hash("tavo-builtin-source-v1", code, METHODOLOGY,
                               file_sha256(sources["stats"]), file_sha256(sources["scryfall"]),
                               file_sha256(os.path.join(args.data, "arena-cards.tsv")))
        report.append(check_facts(code, cards))
        powers = power_entries(code, cards, sources)
        browser_ids = {c.name: BROWSER_ID_BASE + i for i, c in enumerate(cards)}
        native = payloads(code, "native", revision, cards, lambda c: c.ids, powers)
        browser = payloads(code, "browser", revision, cards, lambda c: [browser_ids[c.name]], powers)
        main = [s for s in scryfall if s["set"] == code.lower()]
        best = max(cards, key=lambda c: (powers[c.name][0] or 0, c.name))
        art = (front_value(best.scry, "image_uris") or {}).get("art_crop")
        rated = sum(1 for c in cards if powers[c.name][0] is not None)
        report.append(f"{code}: {rated} with Tavo Power, {len(cards) - rated} without; "
                      f"native ids {native[2]}")
        built.append({"code": code, "name": main[0]["set_name"],
                      "released": min(s["released_at"] for s in main), "art": art,
                      "revision": revision, "card_count": len(cards),
                      "native": native, "browser": browser})
    return built


def ref(release, code, platform, kind, text):
    data = text.encode("utf-8")
    return {"path": f"/catalog/v1/releases/{release}/{code}/{platform}-{kind}.json",
            "sha256": sha256_hex(data), "bytes": len(data)}


def manifest_and_payloads(args, built):
    release = domain_hash("tavo-builtin-release-v1", str(args.generation),
                          *[s["revision"] for s in built])
    sets, files = [], {}
    for s in built:
        entry = {"code": s["code"], "name": s["name"], "released": s["released"], "art": s["art"],
                 "formats": FORMATS, "status": "reviewed", "recommended": True, "prerelease": False,
                 "source_revision": s["revision"], "methodology_version": METHODOLOGY,
                 "required_capabilities": ["limited-v1"], "minimum_schema": 1,
                 "card_count": s["card_count"]}
        for platform in ("native", "browser"):
            power_text, metadata_text, identities = s[platform]
            power_ref = ref(release, s["code"], platform, "power", power_text)
            metadata_ref = ref(release, s["code"], platform, "metadata", metadata_text)
            entry[platform] = {"identity_count": identities, "power": power_ref,
                               "metadata": metadata_ref}
            files[power_ref["path"]] = power_text
            files[metadata_ref["path"]] = metadata_text
        sets.append(entry)
    manifest = {"schema_version": 1, "generation": args.generation,
                "published_at": args.published_at, "sets": sets}
    return json.dumps(manifest, ensure_ascii=False, separators=(",", ":")) + "\n", files


def sign(args, manifest_text):
    with tempfile.NamedTemporaryFile("wb", suffix=".json", delete=False) as f:
        f.write(manifest_text.encode("utf-8"))
        path = f.name
    try:
        signature = subprocess.run([args.signer, "sign", args.key, path], check=True,
                                   capture_output=True, text=True).stdout.strip()
        public = subprocess.run([args.signer, "public", args.key], check=True,
                                capture_output=True, text=True).stdout.strip()
    finally:
        os.unlink(path)
    return signature, public


# ---- The built-in power documents ----

def v2_bundle(code):
    """A power bundle in the V2 form. No statistics exist for these sets in the shared data, so
    the bundle has no cards: no card gets a value that was not measured."""
    cards = []
    revision = domain_hash("tavo-builtin-v2-v1", code, "Limited", METHODOLOGY, canonical(cards))
    return {"schema_version": 1, "set": code, "format": "Limited",
            "methodology_version": METHODOLOGY, "revision": revision,
            "source_panel_sha256": revision, "cards": cards}


def lci_facts_bundle(data, arena_ids):
    path = os.path.join(data, "scryfall", "lci-scryfall.json.gz")
    snapshot = "scryfall-lci-" + file_sha256(path)
    cards = []
    for card in read_gz_json(path):
        name = front(card["name"])
        if card["set"] != "lci" or name in BASICS:
            continue
        ids = {i for i, c in arena_ids.get(name, []) if c == "lci"}
        ids.add(card["arena_id"])
        faces = []
        for face in faces_of(card):
            record = {"name": face["name"]}
            for key in ("mana_cost", "type_line", "oracle_text", "power", "toughness", "loyalty"):
                if face.get(key):
                    record[key] = face[key]
            faces.append(record)
        if "card_faces" not in card and card.get("keywords"):
            faces[0]["keywords"] = card["keywords"]
        record = {"card_key": card["id"], "arena_ids": sorted(ids), "name": name, "set": "LCI",
                  "layout": card["layout"], "colors": list(front_value(card, "colors") or []),
                  "rarity": card["rarity"], "mana_value": float(card["cmc"]), "faces": faces,
                  "source_snapshot_id": snapshot}
        record["facts_hash"] = sha256_hex(canonical(record))
        cards.append(record)
    cards.sort(key=lambda r: r["arena_ids"][0])
    keys = [c["card_key"] for c in cards]
    return {"set": "LCI", "source": "Scryfall card objects of LCI with their Arena card ids",
            "missing_data": [], "cards": cards,
            "manifest": {"card_count": len(cards), "source_snapshot_id": snapshot,
                         "ordered_card_keys": keys, "sha256": sha256_hex(canonical(cards))}}


def write(path, text):
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--data", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--signer", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--generation", type=int, required=True)
    parser.add_argument("--published-at", required=True)
    args = parser.parse_args()

    report = []
    arena_ids = load_arena_ids(os.path.join(args.data, "arena-cards.tsv"))
    built = build_sets(args, arena_ids, report)
    manifest_text, files = manifest_and_payloads(args, built)
    signature, public = sign(args, manifest_text)
    bundle = {"manifest_text": manifest_text, "payloads": files, "signature": signature}
    os.makedirs(args.out, exist_ok=True)
    write(os.path.join(args.out, "catalog.json"),
          json.dumps(bundle, ensure_ascii=False, sort_keys=True, separators=(",", ":")) + "\n")
    write(os.path.join(args.out, "publisher-key.hex"), public + "\n")
    for code in ("FRA", "HOB"):
        write(os.path.join(args.out, code.lower() + "_v2.json"), canonical(v2_bundle(code)) + "\n")
    write(os.path.join(args.out, "lci_facts.json"),
          canonical(lci_facts_bundle(args.data, arena_ids)) + "\n")
    for line in report:
        print(line)
    print(f"manifest {len(manifest_text)} bytes, {len(files)} payloads, public key {public}")


if __name__ == "__main__":
    main()
