#!/usr/bin/env python3
"""Writes the built-in LCI card facts document from Scryfall card objects.

Usage: tools/lci_facts.py SCRYFALL_LCI_JSON_GZ ARENA_CARDS_TSV OUTPUT_JSON [--generated-at STAMP]

Rules texts are brought to the current Oracle wording of "enters". Every card id is checked against the Arena card table (same front-face name, set "lci");
basic lands are left out. Two-faced cards join their faces' type lines and rules texts with
" // ". The output is compact JSON with sorted keys, so a rerun on the same input gives the
same bytes (apart from the time stamp, which can be pinned with --generated-at).
"""
import argparse
import datetime
import gzip
import hashlib
import json
import re
import sys

FACE_SEPARATOR = " // "
ATTRIBUTION = ("Card data: Scryfall API (https://scryfall.com/docs/api) and Wizards of the Coast; "
               "card ids confirmed against the MTG Arena client database. Unofficial Fan Content, "
               "not approved or endorsed by Wizards of the Coast or Scryfall.")


def load_arena_names(path):
    names = {}
    with open(path, encoding="utf-8") as f:
        header = f.readline().rstrip("\n").split("\t")
        if header != ["arena_id", "name", "set"]:
            sys.exit(f"{path}: unexpected header {header}")
        for line in f:
            arena_id, name, set_code = line.rstrip("\n").split("\t")
            names[int(arena_id)] = (name, set_code)
    return names


def faces_of(card):
    return card.get("card_faces") or [card]


def joined(card, key):
    if "card_faces" not in card:
        return card.get(key, "")
    # A face without text (a back face that is only a land, say) adds no separator.
    return FACE_SEPARATOR.join(face[key] for face in card["card_faces"] if face.get(key))


# The snapshot predates the 2024 Oracle update that dropped "the battlefield" from "enters";
# the mechanic phrases match the current wording, so the texts are brought up to it.
CONTROLLED_ENTERS = re.compile(r"\b(a|an|another) ([\w-]+) enters the battlefield under your control")


def current_wording(text):
    text = CONTROLLED_ENTERS.sub(r"\1 \2 you control enters", text)
    return text.replace("enters the battlefield", "enters").replace("enter the battlefield", "enter")


def front(card, key):
    return faces_of(card)[0].get(key) or card.get(key)


def record_of(card, snapshot_id):
    images = front(card, "image_uris") or {}
    record = {
        "art_crop": images.get("art_crop", ""),
        "card_key": card["id"],
        "colors": card.get("colors", front(card, "colors") or []),
        "face_names": [face["name"] for face in faces_of(card)],
        "image": images.get("normal", ""),
        "layout": card["layout"],
        "mana_cost": card.get("mana_cost") or front(card, "mana_cost") or "",
        "name": faces_of(card)[0]["name"],
        "oracle_text": current_wording(joined(card, "oracle_text")),
        "rarity": card["rarity"],
        "type_line": joined(card, "type_line"),
    }
    if card.get("keywords"):
        record["keywords"] = card["keywords"]
    # Lands have mana value 0 in the source; the document leaves it out for them.
    if not (card["cmc"] == 0 and "Land" in faces_of(card)[0]["type_line"]):
        record["mana_value"] = card["cmc"]
    digest_input = json.dumps({"snapshot": snapshot_id, "card": record}, sort_keys=True,
                              separators=(",", ":"), ensure_ascii=False)
    record["facts_hash"] = hashlib.sha256(digest_input.encode("utf-8")).hexdigest()
    return record


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("scryfall")
    parser.add_argument("arena_cards")
    parser.add_argument("output")
    parser.add_argument("--generated-at")
    args = parser.parse_args()

    raw = gzip.open(args.scryfall).read()
    snapshot_id = "scryfall-lci-" + hashlib.sha256(raw).hexdigest()
    cards = json.loads(raw)
    arena = load_arena_names(args.arena_cards)

    out = {}
    for card in cards:
        if "Basic Land" in card["type_line"]:
            continue
        arena_id = card["arena_id"]
        name = faces_of(card)[0]["name"]
        if arena.get(arena_id) != (name, "lci"):
            sys.exit(f"card {arena_id} {name!r}: Arena table has {arena.get(arena_id)!r}")
        if str(arena_id) in out:
            sys.exit(f"card id {arena_id} given twice")
        out[str(arena_id)] = record_of(card, snapshot_id)

    stamp = args.generated_at or datetime.datetime.now(datetime.timezone.utc).isoformat(
        timespec="microseconds")
    document = {
        "attribution": ATTRIBUTION,
        "cards": out,
        "format": "PremierDraft",
        "generated_at": stamp,
        "release_date": "2023-11-17",
        "set": "LCI",
        "source_snapshot_id": snapshot_id,
    }
    text = json.dumps(document, sort_keys=True, separators=(",", ":"), ensure_ascii=False)
    with open(args.output, "w", encoding="utf-8") as f:
        f.write(text + "\n")
    print(f"{args.output}: {len(out)} cards, {len(text.encode('utf-8')) + 1} bytes")


if __name__ == "__main__":
    main()
