"""Model files that nest objects deeply, share one object under many
references or make objects in long runs of opcodes: each is loaded by the
classifiers in a child process of its own (children in parallel), and is
refused there with bounded memory, time and threads, the process alive."""
import concurrent.futures
import json
import os
import pickle
import subprocess
import sys
import warnings

import numpy as np
import pytest
from threadpoolctl import threadpool_limits

import fixtures_model_bounds as fb
import image_oracle_v7 as oracle

HERE = os.path.dirname(__file__)
CPUS = os.cpu_count()


@pytest.fixture(scope="module")
def fitted():
    from sklearn.ensemble import GradientBoostingClassifier, RandomForestClassifier
    from sklearn.preprocessing import StandardScaler
    rng = np.random.default_rng(7)
    x = rng.normal(size=(70, 15))
    y = np.repeat(np.arange(7), 10)
    with warnings.catch_warnings(), threadpool_limits(1):
        warnings.simplefilter("ignore")
        return {"scaler": StandardScaler().fit(x),
                "forest": RandomForestClassifier(n_estimators=4, max_depth=3, random_state=0).fit(x, y),
                "boosting": GradientBoostingClassifier(n_estimators=2, max_depth=1, random_state=0).fit(x, y)}


@pytest.fixture(scope="module")
def warm_model(tmp_path_factory, fitted):
    path = tmp_path_factory.mktemp("warm") / "warm.pkl"
    path.write_bytes(pickle.dumps(fitted["forest"]) + pickle.dumps(fitted["scaler"]))
    return str(path)


def load_in_children(tmp_path, warm, files, repeat=1):
    """{name: report} of each file loaded in a child process of its own."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p) + os.pathsep + HERE)

    def run(item):
        i, (name, data) = item
        path = tmp_path / f"{i:03d}.pkl"
        path.write_bytes(data)
        child = subprocess.run([sys.executable, "-c", fb.CHILD, str(path), warm, str(repeat)], capture_output=True,
                               text=True, env=env, cwd=HERE, timeout=1800)  # a guard against a hang only
        lines = [line for line in child.stdout.splitlines() if line.startswith("{")]
        assert child.returncode == 0 and lines, (name, child.returncode, child.stderr[-2000:])
        return name, dict(json.loads(lines[-1]), size=len(data))

    with concurrent.futures.ThreadPoolExecutor(6) as pool:
        return dict(pool.map(run, enumerate(files.items())))


def assert_refused(reports, seconds=20):
    """Refused by both classifiers (every time), the rules answering, in
    bounded time, threads and memory: the peak grew by no more than the
    loader's budget of 64 times the file's size and a megabyte (for files
    loaded many times over: nothing of one load stays for the next). The
    time is bounded by `seconds` or, where this build or the machine's load
    makes plain reading slower, by ten times what the same loads of a file
    of the same size and the plainest opcodes took in the same process:
    a file's cost grows with its size, not faster."""
    for name, r in reports.items():
        assert r["loaded"] == [False, False] and r["same"], name
        assert r["label"] in oracle.TYPE_NAMES.values(), name
        assert r["seconds"] < max(seconds, 10 * r["plain_seconds"]), (name, r["seconds"], r["plain_seconds"])
        assert r["threads"] <= CPUS, (name, r["threads"])
        bound = 64 * r["size"] + (1 << 20)
        assert r["grown_kb"] * 1024 <= bound, (name, r["grown_kb"], bound // 1024)


def with_scaler(fitted, data):
    return data + pickle.dumps(fitted["scaler"])


def test_nested_objects_are_refused(tmp_path, fitted, warm_model):
    files = {}
    for via in ("array", "list", "tuple", "dict", "estimator"):
        for depth in (40, 1500, 4000, 30000):
            files[f"object arrays through {via}, {depth} deep"] = with_scaler(
                fitted, fb.nested_object_arrays(depth, via))
    for kind in ("list", "tuple", "dict"):
        for depth in (64, 100_000):
            files[f"{kind}s {depth} deep"] = with_scaler(fitted, fb.nested_containers(depth, kind))
    for depth in (2, 3000):
        files[f"dtype of fields {depth} deep"] = with_scaler(fitted, fb.nested_dtype(depth))
    reports = load_in_children(tmp_path, warm_model, files)
    assert_refused(reports)


def test_shared_estimators_are_refused(tmp_path, fitted, warm_model):
    forest, boosting = fitted["forest"], fitted["boosting"]
    files = {
        "one tree 2000 times, n_jobs=2000": fb.shared_forest(forest, 2000, n_jobs=2000),
        "one tree 2000 times": fb.shared_forest(forest, 2000),
        "one tree 300000 times": fb.shared_forest(forest, 300_000),
        "one tree twice": fb.shared_forest(forest, 2),
        "distinct estimators holding one tree, 3000": fb.shared_tree_objects(forest, 3000),
        "distinct estimators holding one tree, 2": fb.shared_tree_objects(forest, 2),
        "one regressor in 5000 stages": fb.shared_stages(boosting, 5000, whole_rows=False),
        "one stage row in 20000 stages": fb.shared_stages(boosting, 20000, whole_rows=True),
        "one stage row twice": fb.shared_stages(boosting, 2, whole_rows=True),
        "a tree in lists doubled 25 times": fb.doubled_lists(forest, 25),
        "n_jobs=0": pickle.dumps(_with(forest, n_jobs=0)),
    }
    reports = load_in_children(tmp_path, warm_model, {k: with_scaler(fitted, v) for k, v in files.items()})
    assert_refused(reports)


def _with(model, **attributes):
    import copy
    model = copy.deepcopy(model)
    for k, v in attributes.items():
        setattr(model, k, v)
    return model


def test_models_on_every_processor_stay_within_them(tmp_path, fitted, warm_model):
    """n_jobs of the host's processor count (or all of them, -1) loads, so
    does one beyond it (a model fitted on a larger machine), and a
    classification starts no more threads than there are processors."""
    files = {f"n_jobs={n}": with_scaler(fitted, pickle.dumps(_with(fitted["forest"], n_estimators=40,
                                                                  estimators_=_trees(fitted["forest"], 40),
                                                                  n_jobs=n)))
             for n in (-1, CPUS, 2, CPUS + 1, 2000, -CPUS - 1)}
    reports = load_in_children(tmp_path, warm_model, files)
    for name, r in reports.items():
        assert r["loaded"] == [True, True], name
        assert r["threads"] <= CPUS, (name, r["threads"])


def _trees(forest, n):
    import copy
    return [copy.deepcopy(forest.estimators_[i % len(forest.estimators_)]) for i in range(n)]


def test_object_runs_stay_within_the_memory_bound(tmp_path, fitted, warm_model):
    files = {name: data for size in (1 << 20, 300_000) for name, data in
             ((f"{k}, {size} bytes", v) for k, v in fb.object_runs(size).items())}
    assert_refused(load_in_children(tmp_path, warm_model, files))


def test_keys_of_one_hash_are_refused(tmp_path, fitted, warm_model):
    """Each insertion compares a key with every key of its hash before it:
    a dict of keys of one hash would take time quadratic in the file."""
    files = {k: with_scaler(fitted, v) for k, v in fb.colliding_keys(30_000).items()}
    assert_refused(load_in_children(tmp_path, warm_model, files))


def test_refused_files_leave_no_cycle(tmp_path, fitted, warm_model):
    # A payload of 100 kB beside each cycle: a hundred loads that each kept
    # theirs would outgrow the memory bound, and the sanitizer's run stays
    # short.
    files = {k: with_scaler(fitted, v) for k, v in fb.cycles(100_000).items()}
    reports = load_in_children(tmp_path, warm_model, files, repeat=100)
    assert_refused(reports, seconds=60)
    for name, r in reports.items():
        assert r["cycles"] == 0, (name, r["cycles"])
