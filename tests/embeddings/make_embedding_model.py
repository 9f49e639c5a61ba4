#!/usr/bin/python3
"""Writes a test embedding model into a Hugging Face hub cache folder, in the
layout and under the names of the shipped model, so the real runner (and the
model cache code above it) load it exactly as they load the real one:

  <cache>/models--nomic-ai--nomic-embed-text-v1.5/refs/main
  <cache>/models--nomic-ai--nomic-embed-text-v1.5/snapshots/<rev>/onnx/model_quantized.onnx
  <cache>/models--nomic-ai--nomic-embed-text-v1.5/snapshots/<rev>/tokenizer.json (+ the small config files)

  identity  a hand-written vocabulary of 40 tokens and a model whose output
            for each token is the one-hot vector of its id, so a pooled
            vector is the normalised histogram of the ids the mask keeps.
  bert      a randomly weighted BERT encoder (--layers, --width, --vocab) with
            a generated WordPiece vocabulary, for the benchmarks.

Run by Debian's /usr/bin/python3, which sees python3-onnx. Replaces the model
folder in one rename, so a reader never sees half a model.
"""
import argparse
import json
import os
import shutil
import tempfile

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

MODEL_FOLDER = "models--nomic-ai--nomic-embed-text-v1.5"
REVISION = "e9b6763023c676ca8431644204f50c2b100d9aab"
SPECIALS = ["[PAD]", "[UNK]", "[CLS]", "[SEP]", "[MASK]"]

# The identity model's vocabulary: the specials, then words and pieces that
# the tokenizer tests and the embedding commands' texts need.
IDENTITY_VOCAB = SPECIALS + [  # 40 tokens
    "search", "_", "document", ":", "table", "public", ".", "orders", "order", "##s",
    "customer", "id", "name", "cafe", "naive", "中", "文", "un", "##able", "##ed",
    "column", "text", "integer", "(", ")", ",", "key", "primary", "a", "##a",
    "x", "total", "accounts", "audit", "log",
]


def tokenizer_json(vocab):
    ids = {token: i for i, token in enumerate(vocab)}
    special = lambda token: {"id": token, "ids": [ids[token]], "tokens": [token]}
    return {
        "version": "1.0",
        "truncation": {"direction": "Right", "max_length": 512, "strategy": "LongestFirst", "stride": 0},
        "padding": None,
        "added_tokens": [
            {"id": ids[t], "content": t, "single_word": False, "lstrip": False, "rstrip": False,
             "normalized": False, "special": True}
            for t in SPECIALS
        ],
        "normalizer": {"type": "BertNormalizer", "clean_text": True, "handle_chinese_chars": True,
                       "strip_accents": None, "lowercase": True},
        "pre_tokenizer": {"type": "BertPreTokenizer"},
        "post_processor": {
            "type": "TemplateProcessing",
            "single": [{"SpecialToken": {"id": "[CLS]", "type_id": 0}},
                       {"Sequence": {"id": "A", "type_id": 0}},
                       {"SpecialToken": {"id": "[SEP]", "type_id": 0}}],
            "pair": [{"SpecialToken": {"id": "[CLS]", "type_id": 0}}, {"Sequence": {"id": "A", "type_id": 0}},
                     {"SpecialToken": {"id": "[SEP]", "type_id": 0}}, {"Sequence": {"id": "B", "type_id": 1}},
                     {"SpecialToken": {"id": "[SEP]", "type_id": 1}}],
            "special_tokens": {"[CLS]": special("[CLS]"), "[SEP]": special("[SEP]")},
        },
        "decoder": {"type": "WordPiece", "prefix": "##", "cleanup": True},
        "model": {"type": "WordPiece", "unk_token": "[UNK]", "continuing_subword_prefix": "##",
                  "max_input_chars_per_word": 100, "vocab": ids},
    }


def bert_inputs():
    return [helper.make_tensor_value_info(name, TensorProto.INT64, ["batch", "sequence"])
            for name in ("input_ids", "attention_mask", "token_type_ids")]


def identity_model(vocab_size):
    """last_hidden_state[b, s] = one-hot(input_ids[b, s]) + zero row of the type id."""
    nodes = [
        helper.make_node("Gather", ["word_embeddings", "input_ids"], ["words"], axis=0),
        helper.make_node("Gather", ["type_embeddings", "token_type_ids"], ["types"], axis=0),
        helper.make_node("Add", ["words", "types"], ["last_hidden_state"]),
    ]
    initializers = [
        numpy_helper.from_array(np.eye(vocab_size, dtype=np.float32), "word_embeddings"),
        numpy_helper.from_array(np.zeros((2, vocab_size), dtype=np.float32), "type_embeddings"),
    ]
    output = helper.make_tensor_value_info("last_hidden_state", TensorProto.FLOAT, ["batch", "sequence", vocab_size])
    graph = helper.make_graph(nodes, "identity_bert", bert_inputs(), [output], initializers)
    return helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)])


def bert_model(vocab_size, width, layers, heads, seed=7):
    """A BERT encoder of the usual shape with random weights."""
    rng = np.random.default_rng(seed)
    nodes, inits = [], []

    def weight(name, *shape, scale=0.02):
        inits.append(numpy_helper.from_array((rng.standard_normal(shape) * scale).astype(np.float32), name))
        return name

    def const(name, array):
        inits.append(numpy_helper.from_array(np.asarray(array), name))
        return name

    def node(op, inputs, output, **attrs):
        nodes.append(helper.make_node(op, inputs, [output], **attrs))
        return output

    def layer_norm(x, name):
        inits.append(numpy_helper.from_array(np.ones(width, np.float32), name + ".gamma"))
        inits.append(numpy_helper.from_array(np.zeros(width, np.float32), name + ".beta"))
        return node("LayerNormalization", [x, name + ".gamma", name + ".beta"], name, axis=-1, epsilon=1e-12)

    def dense(x, name, n_in, n_out):
        y = node("MatMul", [x, weight(name + ".w", n_in, n_out)], name + ".mm")
        inits.append(numpy_helper.from_array(np.zeros(n_out, np.float32), name + ".b"))
        return node("Add", [y, name + ".b"], name)

    head = width // heads
    const("zero", np.array(0, np.int64))
    const("one", np.array(1, np.int64))
    const("axes12", np.array([1, 2], np.int64))
    const("split_heads", np.array([0, 0, heads, head], np.int64))
    const("merge_heads", np.array([0, 0, width], np.int64))
    const("scale", np.array(1.0 / np.sqrt(head), np.float32))
    const("f_one", np.array(1.0, np.float32))
    const("f_half", np.array(0.5, np.float32))
    const("sqrt2", np.array(np.sqrt(2.0), np.float32))
    const("neg_big", np.array(-10000.0, np.float32))

    # Embeddings: words + positions + types, normalised.
    node("Shape", ["input_ids"], "ids_shape")
    node("Gather", ["ids_shape", "one"], "seq_len", axis=0)
    node("Range", ["zero", "seq_len", "one"], "positions")
    words = node("Gather", [weight("word_embeddings", vocab_size, width), "input_ids"], "words", axis=0)
    places = node("Gather", [weight("position_embeddings", 512, width), "positions"], "places", axis=0)
    types = node("Gather", [weight("type_embeddings", 2, width), "token_type_ids"], "types", axis=0)
    x = layer_norm(node("Add", [node("Add", [words, places], "wp"), types], "emb_sum"), "emb_ln")

    # Additive attention bias: 0 where the mask keeps a token, -10000 elsewhere.
    mask = node("Cast", ["attention_mask"], "mask_f", to=TensorProto.FLOAT)
    node("Unsqueeze", [mask, "axes12"], "mask_b")
    node("Sub", ["f_one", "mask_b"], "mask_inv")
    bias = node("Mul", ["mask_inv", "neg_big"], "mask_bias")

    for i in range(layers):
        p = f"layer{i}"

        def heads_of(t, name):
            r = node("Reshape", [t, "split_heads"], name + ".r")
            return node("Transpose", [r], name + ".t", perm=[0, 2, 1, 3])

        q = heads_of(dense(x, p + ".q", width, width), p + ".qh")
        k = heads_of(dense(x, p + ".k", width, width), p + ".kh")
        v = heads_of(dense(x, p + ".v", width, width), p + ".vh")
        kt = node("Transpose", [k], p + ".kt", perm=[0, 1, 3, 2])
        scores = node("Mul", [node("MatMul", [q, kt], p + ".qk"), "scale"], p + ".scores")
        probs = node("Softmax", [node("Add", [scores, bias], p + ".masked")], p + ".probs", axis=-1)
        ctx = node("Transpose", [node("MatMul", [probs, v], p + ".ctx")], p + ".ctx.t", perm=[0, 2, 1, 3])
        ctx = node("Reshape", [ctx, "merge_heads"], p + ".ctx.m")
        attn = dense(ctx, p + ".o", width, width)
        x = layer_norm(node("Add", [x, attn], p + ".res1"), p + ".ln1")
        h = dense(x, p + ".ff1", width, 4 * width)
        erf = node("Erf", [node("Div", [h, "sqrt2"], p + ".gd")], p + ".erf")
        gelu = node("Mul", [node("Mul", [h, "f_half"], p + ".gh"), node("Add", [erf, "f_one"], p + ".ge")], p + ".gelu")
        out = dense(gelu, p + ".ff2", 4 * width, width)
        x = layer_norm(node("Add", [x, out], p + ".res2"), p + ".ln2")

    nodes.append(helper.make_node("Identity", [x], ["last_hidden_state"]))
    output = helper.make_tensor_value_info("last_hidden_state", TensorProto.FLOAT, ["batch", "sequence", width])
    graph = helper.make_graph(nodes, "bert", bert_inputs(), [output], inits)
    return helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)])


def generated_vocab(size):
    """Specials, letters and digits with their ## forms, then made-up words."""
    letters = [chr(c) for c in range(ord("a"), ord("z") + 1)] + [str(d) for d in range(10)]
    punctuation = list("_:.,()-'\"")
    vocab = SPECIALS + letters + punctuation + ["##" + c for c in letters]
    syllables = [c + v for c in "bcdfghklmnprstvz" for v in "aeiou"]
    words = ["table", "public", "orders", "customer", "column", "integer", "text", "key", "primary", "search",
             "document", "name", "id", "total", "amount", "date", "created", "status", "foreign", "references"]
    seen = set(vocab)
    for w in words:
        for token in (w, "##" + w):
            if token not in seen:
                vocab.append(token)
                seen.add(token)
    for a in syllables:
        for b in syllables:
            for token in (a + b, "##" + a + b):
                if len(vocab) >= size:
                    return vocab
                if token not in seen:
                    vocab.append(token)
                    seen.add(token)
    return vocab


def write(cache, vocab, model):
    model_dir = os.path.join(cache, MODEL_FOLDER)
    os.makedirs(cache, exist_ok=True)
    staging = tempfile.mkdtemp(prefix=".model.", dir=cache)
    snapshot = os.path.join(staging, "snapshots", REVISION)
    os.makedirs(os.path.join(snapshot, "onnx"))
    os.makedirs(os.path.join(staging, "refs"))
    with open(os.path.join(staging, "refs", "main"), "w") as f:
        f.write(REVISION)
    onnx.checker.check_model(model)
    onnx.save(model, os.path.join(snapshot, "onnx", "model_quantized.onnx"))
    with open(os.path.join(snapshot, "tokenizer.json"), "w", encoding="utf-8") as f:
        json.dump(tokenizer_json(vocab), f, ensure_ascii=False)
    small_files = {
        "config.json": {"model_type": "bert", "vocab_size": len(vocab), "max_position_embeddings": 512},
        "special_tokens_map.json": {"cls_token": "[CLS]", "sep_token": "[SEP]", "pad_token": "[PAD]",
                                    "unk_token": "[UNK]", "mask_token": "[MASK]"},
        "tokenizer_config.json": {"do_lower_case": True, "model_max_length": 512},
    }
    for name, content in small_files.items():
        with open(os.path.join(snapshot, name), "w") as f:
            json.dump(content, f)
    shutil.rmtree(model_dir, ignore_errors=True)
    os.rename(staging, model_dir)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("kind", choices=["identity", "bert"])
    parser.add_argument("cache", help="the hub cache folder to write into")
    parser.add_argument("--layers", type=int, default=4)
    parser.add_argument("--width", type=int, default=384)
    parser.add_argument("--heads", type=int, default=6)
    parser.add_argument("--vocab", type=int, default=30522)
    args = parser.parse_args()
    if args.kind == "identity":
        write(args.cache, IDENTITY_VOCAB, identity_model(len(IDENTITY_VOCAB)))
    else:
        vocab = generated_vocab(args.vocab)
        write(args.cache, vocab, bert_model(len(vocab), args.width, args.layers, args.heads))
    print(os.path.join(args.cache, MODEL_FOLDER))


if __name__ == "__main__":
    main()
